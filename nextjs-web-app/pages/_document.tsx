import { Head, Html, Main, NextScript } from 'next/document';

// The same icon as /favicon.svg, inline so the first paint needs no request.
const INLINE_ICON =
  'data:image/svg+xml,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">' +
      '<rect width="32" height="32" rx="6" fill="#3b82f6"/>' +
      '<text x="16" y="22" font-family="Arial, sans-serif" font-size="18" font-weight="bold" fill="#ffffff" text-anchor="middle">D</text>' +
      '</svg>',
  );

export default function Document() {
  return (
    <Html lang="en">
      <Head>
        <link rel="icon" href={INLINE_ICON} type="image/svg+xml" />
        <link rel="icon" href="/favicon.svg" type="image/svg+xml" />
        <meta name="description" content="Dave Vozorar Web Application" />
      </Head>
      <body>
        <Main />
        <NextScript />
      </body>
    </Html>
  );
}
