// Pieces the sign-in pages share: the card frame, the loading and
// configuration-error views, text fields, the six-digit code field and the
// password checklist.
import React, { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { getCurrentUser } from 'aws-amplify/auth';
import { useAmplify } from '@/components/shell/AmplifyProvider';
import { Spinner } from '@/components/ui/spinner';
import { codeDigits } from '@/lib/auth/mfa-context';
import { passwordRules, passwordsMatch } from '@/lib/auth/password-rules';

export function AuthCard({ title, subtitle, children }: { title?: string; subtitle?: string; children: React.ReactNode }) {
  return (
    <div className="flex min-h-screen items-center justify-center bg-gray-50 p-4">
      <div className="w-full max-w-md rounded-lg border border-gray-200 bg-white p-6 shadow-sm">
        {title && <h1 className="text-center text-2xl font-bold text-gray-900">{title}</h1>}
        {subtitle && <p className="mb-6 mt-1 text-center text-sm text-gray-600">{subtitle}</p>}
        {children}
      </div>
    </div>
  );
}

export function LoadingCard({ text }: { text: string }) {
  return (
    <AuthCard>
      <div className="flex flex-col items-center gap-3 py-6">
        <Spinner />
        <p className="text-sm text-gray-600">{text}</p>
      </div>
    </AuthCard>
  );
}

// The identity-setup views, in their order of precedence; null once the
// page may show its own content.
export function useSetupView(): React.ReactElement | null {
  const amplify = useAmplify();
  if (amplify.isLoading) return <LoadingCard text="Initializing authentication..." />;
  if (amplify.error) {
    return (
      <AuthCard title="Configuration Error">
        <p className="mt-4 text-sm text-red-700">{amplify.error}</p>
      </AuthCard>
    );
  }
  return null;
}

export function ErrorText({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" className="rounded-md bg-red-50 p-2 text-sm text-red-700">
      {text}
    </p>
  );
}

export function TextField(
  props: { id: string; label: React.ReactNode; labelAside?: React.ReactNode } & React.InputHTMLAttributes<HTMLInputElement>,
) {
  const { id, label, labelAside, ...input } = props;
  return (
    <div className="space-y-1">
      <div className="flex items-center justify-between">
        <label htmlFor={id} className="block text-sm font-medium text-gray-700">
          {label}
        </label>
        {labelAside}
      </div>
      <input id={id} className="w-full rounded-md border border-gray-300 px-3 py-2 disabled:bg-gray-100" {...input} />
    </div>
  );
}

export function CodeField({ id, label, value, onChange, disabled }: { id: string; label: string; value: string; onChange: (v: string) => void; disabled?: boolean }) {
  return (
    <TextField
      id={id}
      label={label}
      value={value}
      inputMode="numeric"
      autoComplete="one-time-code"
      placeholder="000000"
      maxLength={6}
      disabled={disabled}
      onChange={(e) => onChange(codeDigits(e.target.value))}
    />
  );
}

export function PasswordChecklist({ password, confirmation }: { password: string; confirmation: string }) {
  if (!password) return null;
  return (
    <div className="rounded-md bg-gray-50 p-3 text-sm">
      <p className="mb-1 font-medium text-gray-700">Password Requirements:</p>
      <ul>
        {passwordRules(password).map((r) => (
          <li key={r.label} className={r.met ? 'text-green-700' : 'text-red-700'}>
            {r.met ? '✓' : '✗'} {r.label}
          </li>
        ))}
        {confirmation !== '' &&
          (passwordsMatch(password, confirmation) ? (
            <li className="text-green-700">✓ Passwords match</li>
          ) : (
            <li className="text-red-700">✗ Passwords do not match</li>
          ))}
      </ul>
    </div>
  );
}

// New password and confirmation with one show/hide switch for both.
export function NewPasswordFields({
  password,
  confirmation,
  onPassword,
  onConfirmation,
  disabled,
}: {
  password: string;
  confirmation: string;
  onPassword: (v: string) => void;
  onConfirmation: (v: string) => void;
  disabled?: boolean;
}) {
  const [shown, setShown] = React.useState(false);
  return (
    <>
      <div className="space-y-1">
        <label htmlFor="new-password" className="block text-sm font-medium text-gray-700">
          New Password
        </label>
        <div className="flex gap-2">
          <input
            id="new-password"
            type={shown ? 'text' : 'password'}
            className="w-full rounded-md border border-gray-300 px-3 py-2"
            placeholder="Enter new password"
            autoComplete="new-password"
            value={password}
            disabled={disabled}
            onChange={(e) => onPassword(e.target.value)}
          />
          <button
            type="button"
            aria-label={shown ? 'Hide passwords' : 'Show passwords'}
            className="rounded-md border border-gray-300 px-2"
            onClick={() => setShown(!shown)}
          >
            {shown ? '🙈' : '👁'}
          </button>
        </div>
      </div>
      <TextField
        id="confirm-password"
        label="Confirm Password"
        type={shown ? 'text' : 'password'}
        placeholder="Re-enter password"
        autoComplete="new-password"
        value={confirmation}
        disabled={disabled}
        onChange={(e) => onConfirmation(e.target.value)}
      />
      <PasswordChecklist password={password} confirmation={confirmation} />
    </>
  );
}

export function useMounted(): boolean {
  const [mounted, setMounted] = React.useState(false);
  React.useEffect(() => setMounted(true), []);
  return mounted;
}

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

const useIsomorphicLayoutEffect = typeof window === 'undefined' ? useEffect : useLayoutEffect;

// Runs `then` when, once the identity setup is ready, the current-user read
// finds someone signed in. The identity client may hold that read until a
// sign-in started meanwhile has finished, so its answer is dropped once the
// page has gone or has begun a request of its own (call the returned
// function then): that request moves the user on itself, after reading the
// sign-in state again.
export function useWhenSignedIn(enabled: boolean, then: () => void): () => void {
  const amplify = useAmplify();
  const live = useRef(true);
  const latest = useRef(then);
  latest.current = then;
  useIsomorphicLayoutEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useEffect(() => {
    if (!enabled || !amplify.isConfigured || amplify.isLoading) return;
    getCurrentUser().then(
      () => {
        if (live.current) latest.current();
      },
      () => {},
    );
  }, [enabled, amplify.isConfigured, amplify.isLoading]);
  return useCallback(() => {
    live.current = false;
  }, []);
}
