// The saved SQL connections for one screen: its own store, read from
// storage when the screen starts.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { SqlConnectionStore, SqlConnectionsState } from './connection-store';

export function useSqlConnections() {
  const [store] = useState(() => new SqlConnectionStore());
  const snapshot = useMemo(() => {
    let cached: SqlConnectionsState = store.state;
    return {
      subscribe: (fn: () => void) =>
        store.subscribe(() => {
          cached = store.state;
          fn();
        }),
      get: () => cached,
    };
  }, [store]);
  const state = useSyncExternalStore(snapshot.subscribe, snapshot.get, snapshot.get);

  useEffect(() => {
    store.loadConnections();
  }, [store]);

  return useMemo(
    () => ({
      ...state,
      createConnection: store.createConnection.bind(store),
      updateConnection: store.updateConnection.bind(store),
      deleteConnection: store.deleteConnection.bind(store),
      getConnectionById: store.getConnectionById.bind(store),
      loadConnections: () => store.loadConnections(),
    }),
    [state, store],
  );
}
