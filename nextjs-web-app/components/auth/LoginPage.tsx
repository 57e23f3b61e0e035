// The sign-in page: user name and password through the identity client's
// SRP sign-in, then on to the page the sign-in was for, or to the page of
// the challenge the service asks for.
import React, { useState } from 'react';
import { signIn } from 'aws-amplify/auth';
import { useAmplify } from '@/components/shell/AmplifyProvider';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/ui/spinner';
import { storeMfaContext } from '@/lib/auth/mfa-context';
import {
  NOT_READY_TEXT,
  RESET_REQUIRED_ERROR,
  errorCode,
  loginErrorText,
  signInOutcome,
  withRedirect,
} from '@/lib/auth/sign-in-flow';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { emitTelemetry } from '@/lib/telemetry';
import { useAuth } from './AuthProvider';
import { AuthCard, ErrorText, TextField, sleep, useSetupView, useWhenSignedIn } from './AuthViews';

export function LoginPage() {
  const { refetch } = useAuth();
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || undefined;
  const [pending, setPending] = useState(false);
  const setupView = useSetupView();

  const supersede = useWhenSignedIn(true, () => navigate(redirect || '/'));

  if (setupView) return setupView;
  return (
    <AuthCard title="Dave Vozorar" subtitle="Secure data extraction and analysis platform">
      {pending && (
        <div className="mb-4 flex items-center gap-2 rounded-md bg-blue-50 p-3 text-sm text-blue-700">
          <Spinner size="sm" /> Redirecting to MFA challenge...
        </div>
      )}
      <LoginForm
        redirect={redirect}
        onStart={supersede}
        onNavigate={(route) => {
          setPending(true);
          navigate(route);
        }}
        onSignedIn={async () => {
          await refetch();
          await sleep(100);
          navigate(redirect || '/');
        }}
      />
    </AuthCard>
  );
}

export function LoginForm({
  redirect,
  onStart,
  onNavigate,
  onSignedIn,
}: {
  redirect?: string;
  onStart?: () => void;
  onNavigate: (route: string) => void;
  onSignedIn: () => Promise<void>;
}) {
  const amplify = useAmplify();
  const { navigate } = useSpaRouter();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const refuse = (err: unknown) => {
    void emitTelemetry('warn', 'login_failed', { code: errorCode(err) });
    setError(loginErrorText(err));
    if (errorCode(err) === RESET_REQUIRED_ERROR) {
      setTimeout(() => navigate(withRedirect('/auth/forgot-password', redirect)), 2000);
    }
  };

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!amplify.isConfigured) {
      setError(NOT_READY_TEXT);
      return;
    }
    setBusy(true);
    setError('');
    try {
      const name = username.trim();
      if (!name) {
        setError('Please enter your username or email.');
        return;
      }
      if (!password) {
        setError('Please enter your password.');
        return;
      }
      onStart?.();
      const result = await signIn({ username: name, password });
      const outcome = signInOutcome(result, name, redirect);
      if (outcome.kind === 'signed-in') {
        await onSignedIn();
      } else if (outcome.kind === 'reset-required') {
        refuse({ name: RESET_REQUIRED_ERROR });
      } else if (outcome.kind === 'navigate') {
        if (outcome.mfa) storeMfaContext(outcome.mfa);
        onNavigate(outcome.route);
      } else {
        setError('Authentication incomplete. Please try again.');
      }
    } catch (err) {
      refuse(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="space-y-4" onSubmit={submit}>
      <TextField
        id="username"
        label="Username"
        required
        autoComplete="username"
        value={username}
        disabled={busy}
        onChange={(e) => setUsername(e.target.value)}
      />
      <TextField
        id="password"
        label="Password"
        type="password"
        required
        autoComplete="current-password"
        value={password}
        disabled={busy}
        onChange={(e) => setPassword(e.target.value)}
        labelAside={
          <Button
            variant="link"
            size="sm"
            className="h-auto px-0"
            onClick={() => navigate(withRedirect('/auth/forgot-password', redirect))}
          >
            Forgot password?
          </Button>
        }
      />
      <ErrorText text={error} />
      <Button type="submit" className="w-full" disabled={busy || !username || !password}>
        {busy ? (
          <>
            <Spinner size="sm" /> Signing in...
          </>
        ) : (
          'Sign In'
        )}
      </Button>
    </form>
  );
}
