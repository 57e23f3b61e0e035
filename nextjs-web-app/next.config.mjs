// Static export of the pages router: every file of `out` is embedded in
// the desktop program, which serves it from its own origin.
/** @type {import('next').NextConfig} */
const nextConfig = {
  output: 'export',
  // One folder per route ("/auth/login/index.html"), the form the
  // program's asset lookup tries after the path itself.
  trailingSlash: true,
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
  // The build runs offline: no telemetry and no lint step that could reach out.
  eslint: { ignoreDuringBuilds: true },
};

export default nextConfig;
