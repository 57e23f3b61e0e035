// The dataset store for one page: each page makes its own instance, which
// loads the stored list when it mounts and follows the selected client of
// the sign-in state. Pages do not notify each other.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useAuth } from '@/components/auth/AuthProvider';
import { DataSetStore, DataSetStoreState } from './dataset-store';

export function useDataSets() {
  const { selectedClient } = useAuth();
  const [store] = useState(() => new DataSetStore({ selectedClient }));
  // The snapshot must be stable between changes, so it is cached per change.
  const snapshot = useMemo(() => {
    let cached: DataSetStoreState = store.state;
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
    store.setSelectedClient(selectedClient);
  }, [store, selectedClient]);

  useEffect(() => {
    void store.loadDataSets();
  }, [store]);

  return useMemo(
    () => ({
      ...state,
      loadDataSets: () => store.loadDataSets(),
      createDataSet: store.createDataSet.bind(store),
      updateDataSet: store.updateDataSet.bind(store),
      deleteDataSet: store.deleteDataSet.bind(store),
      addDataSourceToSet: store.addDataSourceToSet.bind(store),
      addMultipleDataSourcesToSet: store.addMultipleDataSourcesToSet.bind(store),
      removeDataSourceFromSet: store.removeDataSourceFromSet.bind(store),
      updateDataSourceConfig: store.updateDataSourceConfig.bind(store),
      createGroup: store.createGroup.bind(store),
      createGroupFromNewSources: store.createGroupFromNewSources.bind(store),
      updateGroup: store.updateGroup.bind(store),
      deleteGroup: store.deleteGroup.bind(store),
      addMembersToGroup: store.addMembersToGroup.bind(store),
      removeMemberFromGroup: store.removeMemberFromGroup.bind(store),
      addDataSourceToGroup: store.addDataSourceToGroup.bind(store),
      addMultipleDataSourcesToGroup: store.addMultipleDataSourcesToGroup.bind(store),
      selectDataSet: store.selectDataSet.bind(store),
      getDataSetsByFinancialYear: () => store.getDataSetsByFinancialYear(),
      getAvailableYears: () => store.getAvailableYears(),
    }),
    [state, store],
  );
}
