// The hash router: the part of the location after "#" is the route.
// navigate sets the hash and re-reads it at once; a hash that has not
// taken 100 ms later is set again. Before the provider has mounted a
// navigation is kept and applied on mount.
import React, { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { parseRoute, routeTextOf } from './parse-route';

export interface SpaRouterState {
  currentRoute: string;
  params: Record<string, string>;
  navigate: (route: string) => void;
  isMounted: boolean;
}

const RouterContext = createContext<SpaRouterState | null>(null);

export function useSpaRouter(): SpaRouterState {
  const value = useContext(RouterContext);
  if (!value) throw new Error('useSpaRouter must be used within SpaRouterProvider');
  return value;
}

const DATASET_PATH = '/data-extract/dataset/';

export function SpaRouterProvider({ children }: { children: React.ReactNode }) {
  const [currentRoute, setCurrentRoute] = useState('/');
  const [params, setParams] = useState<Record<string, string>>({});
  const [isMounted, setIsMounted] = useState(false);
  const mounted = useRef(false);
  const pending = useRef<string | null>(null);

  const apply = useCallback((route: string) => {
    const parsed = parseRoute(route);
    setCurrentRoute(parsed.path);
    setParams(parsed.params);
    return parsed;
  }, []);

  const parseLocation = useCallback(
    () => apply(routeTextOf(window.location.hash, window.location.search)),
    [apply],
  );

  const fromLocation = useCallback(() => {
    const parsed = parseLocation();
    // The dataset screens render once more with their parameters.
    if (parsed.path.includes(DATASET_PATH)) {
      setTimeout(() => {
        setCurrentRoute(parsed.path);
        setParams({ ...parsed.params });
      }, 10);
    }
  }, [parseLocation]);

  useEffect(() => {
    mounted.current = true;
    setIsMounted(true);
    fromLocation();
    if (pending.current !== null) {
      window.location.hash = pending.current;
      pending.current = null;
    }
    window.addEventListener('hashchange', fromLocation);
    return () => window.removeEventListener('hashchange', fromLocation);
  }, [fromLocation]);

  const navigate = useCallback(
    (route: string) => {
      if (!mounted.current) {
        pending.current = route;
        return;
      }
      window.location.hash = route;
      apply(route);
      setTimeout(() => {
        const now = window.location.hash.replace(/^#/, '');
        if (now !== route) {
          console.warn('SPA Router: Hash mismatch detected, attempting to fix');
          window.location.hash = route;
        }
        parseLocation();
      }, 100);
    },
    [apply, parseLocation],
  );

  const value = useMemo(
    () => ({ currentRoute, params, navigate, isMounted }),
    [currentRoute, params, navigate, isMounted],
  );

  return (
    <RouterContext.Provider value={value}>
      <div data-spa-router="true">{children}</div>
    </RouterContext.Provider>
  );
}
