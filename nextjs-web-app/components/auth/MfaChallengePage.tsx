// The multi-factor page: the code for the challenge step the sign-in
// stopped at, confirmed through the identity client.
import React, { useEffect, useState } from 'react';
import { confirmSignIn } from 'aws-amplify/auth';
import { useAmplify } from '@/components/shell/AmplifyProvider';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/ui/spinner';
import {
  MfaContext,
  clearMfaContext,
  formForChallenge,
  getMfaContext,
  getStoredChallengeType,
  shownAppName,
  shownEmail,
  shownPhone,
  storeChallengeType,
} from '@/lib/auth/mfa-context';
import { NOT_READY_TEXT, withRedirect } from '@/lib/auth/sign-in-flow';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { useAuth } from './AuthProvider';
import { AuthCard, CodeField, ErrorText, LoadingCard, sleep, useMounted, useSetupView, useWhenSignedIn } from './AuthViews';

export function MfaChallengePage() {
  const amplify = useAmplify();
  const { refetch } = useAuth();
  const { params, navigate } = useSpaRouter();
  const mounted = useMounted();
  const setupView = useSetupView();
  const redirect = params.redirect || undefined;
  const [type, setType] = useState<string | null>(null);
  const [context, setContext] = useState<MfaContext>({});
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    if (!mounted) return;
    const fromRoute = params.type;
    if (fromRoute) storeChallengeType(fromRoute);
    const known = fromRoute || getStoredChallengeType();
    if (!known) {
      navigate('/auth/login');
      return;
    }
    setType(known);
    setContext(getMfaContext());
  }, [mounted, params.type, navigate]);

  const supersede = useWhenSignedIn(true, () => {
    clearMfaContext();
    navigate(redirect || '/');
  });

  const cancel = () => {
    clearMfaContext();
    navigate(withRedirect('/auth/login', redirect));
  };

  const verify = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!amplify.isConfigured) {
      setError(NOT_READY_TEXT);
      return;
    }
    setBusy(true);
    setError('');
    try {
      supersede();
      const result = await confirmSignIn({ challengeResponse: code });
      if (result.isSignedIn) {
        await refetch();
        clearMfaContext();
        await sleep(100);
        navigate(redirect || '/');
      }
    } catch (err) {
      const message = (err as { message?: unknown } | null)?.message;
      setError(typeof message === 'string' && message ? message : 'Invalid verification code.');
    } finally {
      setBusy(false);
    }
  };

  if (!mounted) return <LoadingCard text="Loading..." />;
  if (setupView) return setupView;
  if (!type) return <LoadingCard text="Loading..." />;

  const form = formForChallenge(type);
  const verifyButton = (label: string) => (
    <Button type="submit" className="flex-1" disabled={code.length !== 6 || busy}>
      {busy ? (
        <>
          <Spinner size="sm" /> Verifying...
        </>
      ) : (
        label
      )}
    </Button>
  );
  const cancelButton = (
    <Button variant="outline" onClick={cancel}>
      Cancel
    </Button>
  );
  // The resend links carry no action.
  const resend = (what: string) => (
    <p className="text-sm text-gray-600">
      Didn&apos;t receive the code?{' '}
      <button type="button" className="text-blue-600 hover:underline">
        Resend {what}
      </button>
    </p>
  );

  return (
    <AuthCard title="Multi-Factor Authentication" subtitle="Please complete your authentication">
      {form === 'other' ? (
        <div className="space-y-4">
          <h2 className="text-lg font-semibold">Additional Verification Required</h2>
          <p className="text-sm text-gray-600">Please complete the additional authentication step.</p>
          <p className="text-sm text-gray-600">Challenge type: {type}</p>
          <p className="rounded-md bg-yellow-50 p-3 text-sm text-yellow-800">
            This authentication method is not yet fully supported. Please contact support if you continue to see this
            message.
          </p>
          <Button className="w-full" onClick={cancel}>
            Return to Login
          </Button>
        </div>
      ) : (
        <form className="space-y-4" onSubmit={verify}>
          {form === 'sms' && (
            <>
              <h2 className="text-lg font-semibold">SMS Verification</h2>
              <p className="text-sm text-gray-600">We&apos;ve sent a 6-digit verification code to {shownPhone(context)}</p>
              <CodeField id="mfa-code" label="Enter SMS Code" value={code} onChange={setCode} disabled={busy} />
              {resend('SMS')}
            </>
          )}
          {form === 'totp' && (
            <>
              <h2 className="text-lg font-semibold">Authenticator App Verification</h2>
              <p className="text-sm text-gray-600">
                Open your {shownAppName(context)} and enter the current 6-digit code
              </p>
              <CodeField id="mfa-code" label="Enter Authenticator Code" value={code} onChange={setCode} disabled={busy} />
              <p className="text-xs text-gray-500">
                The code refreshes every 30 seconds. Make sure to use the current code displayed in your app.
              </p>
            </>
          )}
          {form === 'email' && (
            <>
              <h2 className="text-lg font-semibold">Email Verification</h2>
              <p className="text-sm text-gray-600">
                We&apos;ve sent a verification code to {shownEmail(context)}. Please check your email and enter the code
                below.
              </p>
              <CodeField id="mfa-code" label="Enter Email Code" value={code} onChange={setCode} disabled={busy} />
              <p className="rounded-md bg-yellow-50 p-2 text-xs text-yellow-800">
                Check your spam folder if you don&apos;t see the email. The code expires in 10 minutes.
              </p>
              {resend('Email')}
            </>
          )}
          <ErrorText text={error} />
          <div className="flex gap-2">
            {cancelButton}
            {verifyButton(form === 'sms' ? 'Verify SMS Code' : form === 'totp' ? 'Verify Code' : 'Verify Email Code')}
          </div>
        </form>
      )}
    </AuthCard>
  );
}
