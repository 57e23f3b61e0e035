import type { AppProps } from 'next/app';
import { AppFrame } from '@/components/shell/AppFrame';
import '@/styles/globals.css';

export default function App({ Component, pageProps }: AppProps) {
  return (
    <AppFrame>
      <Component {...pageProps} />
    </AppFrame>
  );
}
