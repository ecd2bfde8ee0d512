// One router of screens: the current screen is a name and its parameters; the screens live in
// screens/index.ts. There are no addresses to follow: the till's window stays on its one page.

import { signal } from '@preact/signals';

export interface Route {
    screen: string;
    params: Record<string, string>;
}

export const route = signal<Route>({ screen: 'start', params: {} });

export function go(screen: string, params: Record<string, string> = {}): void {
    route.value = { screen, params };
}
