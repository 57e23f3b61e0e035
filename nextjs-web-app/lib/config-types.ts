// The interface's view of config.json (camelCase keys). Every section may
// be missing from a file the interface reads, so readers check as they go.
export interface LoginWith {
  username: boolean;
  email: boolean;
  phone: boolean;
}

export interface InterfaceConfig {
  aws?: {
    region?: string;
    cognito?: { userPoolId?: string; userPoolClientId?: string; identityPoolId?: string };
    kms?: { keyPurpose?: string };
    s3?: { bucketName?: string };
  };
  auth?: { loginWith?: LoginWith };
  financialYear?: { startMonth?: number; startDay?: number };
  api?: { uploadEndpoint?: string; kmsEndpoint?: string };
  telemetry?: { enabled?: boolean; endpoint?: string; hmacKey?: string };
  [key: string]: unknown;
}

export const DEFAULT_LOGIN_WITH: LoginWith = { username: true, email: false, phone: false };
