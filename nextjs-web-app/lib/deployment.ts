// Deployment settings of this installation: the identity service and the
// back-end addresses the configuration readers fall back to when neither
// the embedded file nor the application's configuration can be read.
export const FALLBACK_REGION = 'eu-west-2';
export const FALLBACK_USER_POOL_ID = 'eu-west-2_Dv4Qz7LmP';
export const FALLBACK_USER_POOL_CLIENT_ID = '5k2q8h3m1n7p4r6t9v0w2x4y6z';
export const FALLBACK_IDENTITY_POOL_ID = 'eu-west-2:6f0d2c3b-8e1a-4b7d-9c5e-2a4f6b8d0c1e';
export const FALLBACK_KEY_PURPOSE = 'DataEncryption';
export const FALLBACK_UPLOAD_ENDPOINT = 'https://main.d2k7vq4xw9m3pz.amplifyapp.com';
