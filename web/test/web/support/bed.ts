// One file's test bed: a store server, the page server and Chromium, started once for the file
// and shared by its cases; `openTill` gives each case a fresh page.

import { afterAll, beforeAll } from 'vitest';
import { launchChromium, openTill, serveDist, type Chromium, type PageOptions, type PageServer, type Till } from './page';
import { startFakeGoogle, type FakeGoogle } from './google';
import { startStore, type RunningStore } from './store';
import type { TillConfig } from './till';

export interface Bed {
    store: RunningStore;
    // Google's stand-in, when the file asked for one; the store server then speaks to it.
    google: FakeGoogle;
    pages: PageServer;
    chrome: Chromium;
    // A page whose till answers store_connection with this bed's store unless told otherwise.
    open(config?: Partial<TillConfig>, options?: PageOptions): Promise<Till>;
}

export function useBed(options: { store?: boolean; google?: { email: string } } = {}): Bed {
    const bed = {} as Bed;
    const opened: Till[] = [];
    beforeAll(async () => {
        const google = options.google ? await startFakeGoogle(options.google.email) : null;
        if (google) bed.google = google;
        // The page server first: the store trusts its origin from its start.
        const pages = await serveDist();
        const [store, chrome] = await Promise.all([
            options.store === false ? Promise.resolve(null) : startStore({ trust: pages.url, ...(google ? { env: google.storeEnv } : {}) }),
            launchChromium(),
        ]);
        if (store) bed.store = store;
        bed.pages = pages;
        bed.chrome = chrome;
        bed.open = async (config = {}, pageOptions = {}) => {
            const connection = config.connection ?? { url: bed.store?.url ?? 'http://127.0.0.1:9', standalone: true, error: null };
            const till = await openTill(bed.chrome, bed.pages, { ...config, connection }, pageOptions);
            opened.push(till);
            return till;
        };
    });
    afterAll(async () => {
        await Promise.allSettled(opened.map((t) => t.close()));
        await Promise.allSettled([bed.chrome?.close(), bed.pages?.close(), bed.store?.stop()]);
        await bed.google?.stop();
    });
    return bed;
}
