// Route texts of the hash router: "/path/segments?query". The route comes
// from the location's hash, or from its "route" query parameter when the
// hash is empty; "/" when both are empty.

export interface ParsedRoute {
  path: string;
  params: Record<string, string>;
}

// The route text of a location: its hash without "#", else its "route"
// query parameter, else "/".
export function routeTextOf(hash: string, search: string): string {
  const fromHash = hash.startsWith('#') ? hash.slice(1) : hash;
  if (fromHash) return fromHash;
  const fromQuery = new URLSearchParams(search).get('route');
  return fromQuery ? fromQuery : '/';
}

const PATH_PARAMS: Array<[segment: string, param: string]> = [
  ['dataset', 'datasetId'],
  ['datasource', 'datasourceId'],
  ['group', 'groupId'],
];

export function parseRoute(route: string): ParsedRoute {
  let path = route;
  let query: string | null = null;
  const q = route.indexOf('?');
  if (q >= 0) {
    path = route.slice(0, q);
    const rest = route.slice(q + 1);
    const second = rest.indexOf('?');
    query = second >= 0 ? rest.slice(0, second) : rest;
  }
  const params: Record<string, string> = {};
  const segments = path.split('/');
  for (const [segment, param] of PATH_PARAMS) {
    const at = segments.indexOf(segment);
    if (at >= 0 && at + 1 < segments.length && segments[at + 1] !== '') params[param] = segments[at + 1];
  }
  if (query !== null) {
    // A query key overrides a path parameter of the same name.
    new URLSearchParams(query).forEach((value, key) => {
      params[key] = value;
    });
  }
  return { path, params };
}

export type ScreenKind =
  | 'loading'
  | 'home'
  | 'login'
  | 'mfa-challenge'
  | 'forgot-password'
  | 'confirm-reset-password'
  | 'new-password'
  | 'debug-auth'
  | 'env-test'
  | 'data-extract'
  | 'decrypt'
  | 'connections'
  | 'uploads'
  | 'group'
  | 'datasource'
  | 'dataset';

const FIXED_ROUTES: Record<string, ScreenKind> = {
  '/': 'home',
  '': 'home',
  '/auth/login': 'login',
  '/auth/mfa-challenge': 'mfa-challenge',
  '/auth/forgot-password': 'forgot-password',
  '/auth/confirm-reset-password': 'confirm-reset-password',
  '/auth/new-password': 'new-password',
  '/debug-auth': 'debug-auth',
  '/env-test': 'env-test',
  '/data-extract': 'data-extract',
  '/data-extract/decrypt': 'decrypt',
  '/data-extract/connections': 'connections',
  '/data-extract/uploads': 'uploads',
};

// The route switch: which screen a route shows. `hash` is the location's
// hash, which the dataset family also looks at.
export function screenFor(mounted: boolean, currentRoute: string, hash: string): ScreenKind {
  if (!mounted) return 'loading';
  if (Object.prototype.hasOwnProperty.call(FIXED_ROUTES, currentRoute)) return FIXED_ROUTES[currentRoute];
  const datasetFamily =
    currentRoute.startsWith('/data-extract/dataset/') ||
    hash.includes('/data-extract/dataset/') ||
    (currentRoute.includes('dataset') && currentRoute.includes('data-extract'));
  if (datasetFamily) {
    if (currentRoute.includes('/group/') || hash.includes('/group/')) return 'group';
    if (currentRoute.includes('/datasource/') || hash.includes('/datasource/')) return 'datasource';
    return 'dataset';
  }
  return 'home';
}
