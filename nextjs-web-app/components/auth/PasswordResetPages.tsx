// Password reset (code by mail, then code and new password) and the new
// password the service demands before a first sign-in completes.
import React, { useEffect, useState } from 'react';
import { confirmResetPassword, confirmSignIn, resetPassword, signOut } from 'aws-amplify/auth';
import { useAmplify } from '@/components/shell/AmplifyProvider';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/ui/spinner';
import { storeMfaContext } from '@/lib/auth/mfa-context';
import { isPasswordValid, passwordsMatch } from '@/lib/auth/password-rules';
import { clearResetEmail, getResetEmail, storeResetEmail } from '@/lib/auth/reset-email';
import {
  NOT_READY_TEXT,
  confirmResetErrorText,
  forgotPasswordErrorText,
  maskResetName,
  newPasswordErrorText,
  newPasswordOutcome,
  withRedirect,
} from '@/lib/auth/sign-in-flow';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { useAuth } from './AuthProvider';
import {
  AuthCard,
  ErrorText,
  LoadingCard,
  NewPasswordFields,
  TextField,
  sleep,
  useMounted,
  useSetupView,
  useWhenSignedIn,
} from './AuthViews';

function Tick() {
  return <div className="mb-3 text-center text-4xl text-green-600">✓</div>;
}

function BusyLabel({ busy, idle, working }: { busy: boolean; idle: string; working: string }) {
  return busy ? (
    <>
      <Spinner size="sm" /> {working}
    </>
  ) : (
    <>{idle}</>
  );
}

export function ForgotPasswordPage() {
  const amplify = useAmplify();
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || undefined;
  const setupView = useSetupView();
  const [value, setValue] = useState('');
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  useWhenSignedIn(true, () => navigate('/'));

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const name = value.trim();
    if (!name) return;
    if (!amplify.isConfigured) {
      setError(NOT_READY_TEXT);
      return;
    }
    setBusy(true);
    setError('');
    try {
      await resetPassword({ username: name });
      storeResetEmail(name);
      setSentTo(name);
    } catch (err) {
      setError(forgotPasswordErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  if (setupView) return setupView;
  const backToLogin = (
    <Button variant="link" className="w-full" disabled={busy} onClick={() => navigate(withRedirect('/auth/login', redirect))}>
      Back to Login
    </Button>
  );
  if (sentTo !== null) {
    return (
      <AuthCard title="Reset Password" subtitle="Recover access to your account">
        <Tick />
        <h2 className="mb-2 text-center text-lg font-semibold">Reset Code Sent</h2>
        <p className="text-center text-sm text-gray-600">
          We&apos;ve sent a verification code to <strong>{sentTo}</strong>
        </p>
        <p className="mb-4 mt-2 text-center text-sm text-gray-600">
          Check your email and follow the next steps to reset your password.
        </p>
        <Button className="w-full" onClick={() => navigate(withRedirect('/auth/confirm-reset-password', redirect))}>
          Continue to Reset
        </Button>
        {backToLogin}
      </AuthCard>
    );
  }
  return (
    <AuthCard title="Reset Password" subtitle="Recover access to your account">
      <form className="space-y-4" onSubmit={submit}>
        <TextField
          id="reset-name"
          label="Email or Username"
          required
          placeholder="name@example.com"
          value={value}
          disabled={busy}
          onChange={(e) => setValue(e.target.value)}
        />
        <ErrorText text={error} />
        <Button type="submit" className="w-full" disabled={busy || !value}>
          <BusyLabel busy={busy} idle="Send Reset Code" working="Sending Code..." />
        </Button>
        <p className="text-xs text-gray-500">We&apos;ll send a verification code to your email to reset your password.</p>
      </form>
      {backToLogin}
    </AuthCard>
  );
}

export function ConfirmResetPasswordPage() {
  const amplify = useAmplify();
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || undefined;
  const mounted = useMounted();
  const setupView = useSetupView();
  const [username, setUsername] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [done, setDone] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    if (!mounted || !amplify.isConfigured || amplify.isLoading) return;
    const stored = getResetEmail();
    if (!stored) {
      navigate(withRedirect('/auth/forgot-password', redirect));
      return;
    }
    setUsername(stored);
  }, [mounted, amplify.isConfigured, amplify.isLoading, navigate, redirect]);
  useWhenSignedIn(username !== null, () => navigate('/'));

  const back = () => {
    clearResetEmail();
    navigate(withRedirect('/auth/login', redirect));
  };

  const canSubmit = code !== '' && isPasswordValid(password) && passwordsMatch(password, confirmation) && !busy;
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!canSubmit || username === null) return;
    if (!amplify.isConfigured) {
      setError(NOT_READY_TEXT);
      return;
    }
    setBusy(true);
    setError('');
    try {
      await confirmResetPassword({ username, confirmationCode: code, newPassword: password });
      clearResetEmail();
      setDone(true);
    } catch (err) {
      setError(confirmResetErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  if (!mounted) return <LoadingCard text="Loading..." />;
  if (setupView) return setupView;
  if (done) {
    return (
      <AuthCard title="Reset Password" subtitle="Enter the code and new password">
        <Tick />
        <h2 className="mb-2 text-center text-lg font-semibold">Password Reset Successful</h2>
        <p className="mb-4 text-center text-sm text-gray-600">
          Your password has been successfully reset. You can now log in with your new password.
        </p>
        <Button className="w-full" onClick={back}>
          Back to Login
        </Button>
      </AuthCard>
    );
  }
  if (username === null) return <LoadingCard text="Loading..." />;
  return (
    <AuthCard title="Reset Password" subtitle="Enter the code and new password">
      <form className="space-y-4" onSubmit={submit}>
        <p className="rounded-md bg-blue-50 p-3 text-sm text-blue-800">
          A verification code has been sent to <strong>{maskResetName(username)}</strong>
        </p>
        <div>
          <TextField
            id="reset-code"
            label="Verification Code"
            placeholder="Enter 6-digit code"
            maxLength={6}
            value={code}
            disabled={busy}
            onChange={(e) => setCode(e.target.value.slice(0, 6))}
          />
          <p className="mt-1 text-xs text-gray-500">Check your email for the verification code</p>
        </div>
        <NewPasswordFields
          password={password}
          confirmation={confirmation}
          onPassword={setPassword}
          onConfirmation={setConfirmation}
          disabled={busy}
        />
        <ErrorText text={error} />
        <div className="flex gap-2">
          <Button variant="outline" onClick={back}>
            Back
          </Button>
          <Button type="submit" className="flex-1" disabled={!canSubmit}>
            <BusyLabel busy={busy} idle="Reset Password" working="Resetting..." />
          </Button>
        </div>
      </form>
    </AuthCard>
  );
}

export function NewPasswordPage() {
  const amplify = useAmplify();
  const { refetch } = useAuth();
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || undefined;
  const mounted = useMounted();
  const setupView = useSetupView();
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [done, setDone] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const supersede = useWhenSignedIn(mounted, () => navigate(redirect || '/'));

  const canSubmit = isPasswordValid(password) && passwordsMatch(password, confirmation) && !busy;
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!canSubmit) return;
    if (!amplify.isConfigured) {
      setError(NOT_READY_TEXT);
      return;
    }
    setBusy(true);
    setError('');
    try {
      supersede();
      const result = await confirmSignIn({ challengeResponse: password });
      const outcome = newPasswordOutcome(result, redirect);
      if (outcome.kind === 'signed-in') {
        await refetch();
        await sleep(100);
        setDone(true);
        setTimeout(() => navigate(redirect || '/'), 2000);
      } else if (outcome.kind === 'navigate') {
        if (outcome.mfa) storeMfaContext(outcome.mfa);
        navigate(outcome.route);
      }
    } catch (err) {
      setError(newPasswordErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  const leave = async () => {
    try {
      await signOut();
    } catch (e) {
      console.error('Error signing out:', e);
    }
    navigate('/auth/login');
  };

  if (!mounted) return <LoadingCard text="Loading..." />;
  if (setupView) return setupView;
  if (done) {
    return (
      <AuthCard title="Change Password" subtitle="Set your new password">
        <Tick />
        <h2 className="mb-2 text-center text-lg font-semibold">Password Changed Successfully</h2>
        <p className="mb-4 text-center text-sm text-gray-600">Your password has been changed. Redirecting to your account...</p>
        <div className="flex justify-center">
          <Spinner />
        </div>
      </AuthCard>
    );
  }
  return (
    <AuthCard title="Change Password" subtitle="Set your new password">
      <form className="space-y-4" onSubmit={submit}>
        <div className="text-center">
          <div className="text-3xl" aria-hidden="true">
            🔒
          </div>
          <h2 className="text-lg font-semibold">Change Your Password</h2>
          <p className="text-sm text-gray-600">You must set a new password to continue</p>
        </div>
        <p className="rounded-md bg-yellow-50 p-3 text-sm text-yellow-800">
          For security reasons, you need to change your password before accessing your account.
        </p>
        <NewPasswordFields
          password={password}
          confirmation={confirmation}
          onPassword={setPassword}
          onConfirmation={setConfirmation}
          disabled={busy}
        />
        <ErrorText text={error} />
        <div className="flex gap-2">
          <Button variant="outline" onClick={leave}>
            Sign Out
          </Button>
          <Button type="submit" className="flex-1" disabled={!canSubmit}>
            <BusyLabel busy={busy} idle="Change Password" working="Changing..." />
          </Button>
        </div>
      </form>
    </AuthCard>
  );
}
