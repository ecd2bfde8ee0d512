// The till's larger records in the web view's IndexedDB (under the till's data folders, kept
// across restarts): the store's bootstrap feed and the outbox of requests not yet answered. One
// database; a new kind of record is one more name in STORES and the version raised by one, so
// every till upgrades in place.

const DATABASE = 'tarvenel';
const VERSION = 2;
const STORES = ['bootstrap', 'outbox'] as const;

export type CacheStore = (typeof STORES)[number];

let opening: Promise<IDBDatabase> | null = null;

function open(): Promise<IDBDatabase> {
    if (!opening) {
        opening = new Promise<IDBDatabase>((resolve, reject) => {
            if (typeof indexedDB === 'undefined') {
                reject(new Error('this window keeps no records'));
                return;
            }
            const request = indexedDB.open(DATABASE, VERSION);
            request.onupgradeneeded = () => {
                const db = request.result;
                for (const name of STORES) {
                    if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
                }
            };
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error ?? new Error('the till could not open its records'));
            request.onblocked = () => reject(new Error('the till could not open its records: another window holds them'));
        });
        // A failed open is tried again next time rather than remembered.
        opening.catch(() => (opening = null));
    }
    return opening;
}

function done<T>(request: IDBRequest<T>): Promise<T> {
    return new Promise((resolve, reject) => {
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error ?? new Error('the till could not read its records'));
    });
}

export async function cacheGet<T>(store: CacheStore, key: string): Promise<T | null> {
    const db = await open();
    const value = await done(db.transaction(store, 'readonly').objectStore(store).get(key));
    return (value as T | undefined) ?? null;
}

function committed(tx: IDBTransaction): Promise<void> {
    return new Promise<void>((resolve, reject) => {
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error ?? new Error('the till could not keep its records'));
        tx.onabort = () => reject(tx.error ?? new Error('the till could not keep its records'));
    });
}

// Resolves once the record is written for good (the transaction committed).
export async function cachePut(store: CacheStore, key: string, value: unknown): Promise<void> {
    const db = await open();
    const tx = db.transaction(store, 'readwrite', { durability: 'strict' });
    tx.objectStore(store).put(value, key);
    await committed(tx);
}

export async function cacheDelete(store: CacheStore, key: string): Promise<void> {
    const db = await open();
    const tx = db.transaction(store, 'readwrite', { durability: 'strict' });
    tx.objectStore(store).delete(key);
    await committed(tx);
}

// Every record of a store, in the order of their keys.
export async function cacheAll<T>(store: CacheStore): Promise<T[]> {
    const db = await open();
    return (await done(db.transaction(store, 'readonly').objectStore(store).getAll())) as T[];
}
