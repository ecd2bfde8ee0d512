// One file's test bed: a store server, the page server and Chromium, started once for the file
// and shared by its cases; `openTill` gives each case a fresh page.

import { afterAll, afterEach, beforeAll } from 'vitest';
import { launchChromium, openTill, serveDist, type Chromium, type PageOptions, type PageServer, type Till } from './page';
import { startFakeGoogle, type FakeGoogle } from './google';
import { startStore, type RunningStore } from './store';
import { screenshot } from './layout';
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
    // Every page a case opens, the ones a restart of the window opens too, is closed with the file
    // and pictured when its case fails.
    const kept = (till: Till): Till => {
        opened.push(till);
        const reopen = till.reopen.bind(till);
        till.reopen = async (config) => kept(await reopen(config));
        return till;
    };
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
            return kept(till);
        };
    });
    // A case that failed leaves what its pages showed: a picture of each under the build tree and
    // the texts of their alerts and notices in the log, since a poll's message says only what it
    // read last and the store and page are gone once the file ends.
    let seen = 0;
    afterEach(async (context) => {
        const pages = opened.slice(seen);
        seen = opened.length;
        if (context.task.result?.state !== 'fail') return;
        const name = context.task.name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 60);
        await Promise.allSettled(
            pages.map(async (till, i) => {
                if (till.page.isClosed()) return;
                const file = await screenshot(till.page, `failed-${name}-${i + 1}`);
                const said = await till.page
                    .locator('[role="alert"], [role="status"], .error')
                    .allTextContents()
                    .catch(() => []);
                console.error(`failed case's page ${i + 1} (${till.page.url()}): ${file}\n  shows: ${said.filter((t) => t.trim()).join(' | ') || 'no alert'}\n  problems: ${till.problems.join(' | ') || 'none'}`);
            }),
        );
    });
    afterAll(async () => {
        await Promise.allSettled(opened.map((t) => t.close()));
        await Promise.allSettled([bed.chrome?.close(), bed.pages?.close(), bed.store?.stop()]);
        await bed.google?.stop();
    });
    return bed;
}
