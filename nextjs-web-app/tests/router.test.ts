import { describe, expect, it } from 'vitest';
import { parseRoute, routeTextOf, screenFor } from '@/lib/router/parse-route';

// What the route switch shows for a location: the route text from the hash
// (or the "route" query), then the path, params and screen.
function locate(hash: string, search = '') {
  const route = routeTextOf(hash, search);
  const { path, params } = parseRoute(route);
  return { path, params, screen: screenFor(true, path, hash) };
}

describe('hash routes', () => {
  it('parse into path, parameters and screen', () => {
    const cases: Array<[string, string, string, ReturnType<typeof locate>]> = [
      ['datasource', '#/data-extract/dataset/abc/datasource/new', '',
        { path: '/data-extract/dataset/abc/datasource/new', params: { datasetId: 'abc', datasourceId: 'new' }, screen: 'datasource' }],
      ['group', '#/data-extract/dataset/abc/group/g1', '',
        { path: '/data-extract/dataset/abc/group/g1', params: { datasetId: 'abc', groupId: 'g1' }, screen: 'group' }],
      ['dataset family with trailing slash', '#/data-extract/dataset/', '',
        { path: '/data-extract/dataset/', params: {}, screen: 'dataset' }],
      ['dataset family without slash', '#/data-extract/dataset', '',
        { path: '/data-extract/dataset', params: {}, screen: 'dataset' }],
      ['route query when the hash is empty', '', '?route=/data-extract',
        { path: '/data-extract', params: {}, screen: 'data-extract' }],
      ['empty everything', '', '', { path: '/', params: {}, screen: 'home' }],
      ['decoded query', '#/auth/login?redirect=%2Fdata-extract', '',
        { path: '/auth/login', params: { redirect: '/data-extract' }, screen: 'login' }],
      ['query wins over path', '#/data-extract/dataset/abc?datasetId=xyz', '',
        { path: '/data-extract/dataset/abc', params: { datasetId: 'xyz' }, screen: 'dataset' }],
      ['second "?" ends the query', '#/auth/mfa-challenge?type=SMS?junk=1', '',
        { path: '/auth/mfa-challenge', params: { type: 'SMS' }, screen: 'mfa-challenge' }],
      ['static-only page is no route', '#/data-extract/csv-import', '',
        { path: '/data-extract/csv-import', params: {}, screen: 'home' }],
      ['unknown route', '#/nowhere', '', { path: '/nowhere', params: {}, screen: 'home' }],
      ['uploads', '#/data-extract/uploads', '', { path: '/data-extract/uploads', params: {}, screen: 'uploads' }],
    ];
    for (const [name, hash, search, expected] of cases) expect(locate(hash, search), name).toEqual(expected);
  });

  it('shows only the loading screen before the router has mounted', () => {
    expect(screenFor(false, '/auth/login', '#/auth/login')).toBe('loading');
  });
});
