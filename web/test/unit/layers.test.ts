// The interface's folders import downwards only: every import of src/ is held against the
// ladder below, and the modules' imports hold no circle. A new folder joins the ladder here; an
// import that runs back up (or sideways between screens' folders, other than the few named)
// fails until the code that needs it moves down to where both sides can reach it.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../../src');

// From the ground up: a module may import any module of a lower rung, and its own folder.
const LADDER: string[][] = [
    ['errors', 'pricing', 'styles'],
    ['store'],
    ['ui'],
    ['receipt'],
    ['router', 'keys'],
    ['session'],
    ['catalogue'],
    ['sale'],
    ['shift', 'returns'],
    ['flow', 'outbox'],
    ['section'],
    [
        'screens/catalogue',
        'screens/customers',
        'screens/documents',
        'screens/fiscal',
        'screens/ledger',
        'screens/parties',
        'screens/people',
        'screens/purchases',
        'screens/reports',
        'screens/returns',
        'screens/sale',
        'screens/settings',
        'screens/shift',
        'screens/shop',
        'screens/start',
        'screens/stock',
    ],
    ['screens'],
    ['app'],
    ['main', 'vite-env'],
];

// Screens' folders that use a part of another's, one way only.
const SIDEWAYS: ReadonlyArray<readonly [string, string]> = [
    ['screens/sale', 'screens/customers'], // the "On account" tender finds and shows a customer
    ['screens/ledger', 'screens/parties'], // a ledger entry settles an account with its payment form
];

const rank = new Map<string, number>(LADDER.flatMap((rung, at) => rung.map((node) => [node, at] as const)));

function sources(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
        const full = join(dir, name);
        if (statSync(full).isDirectory()) return sources(full);
        return /\.(ts|tsx)$/.test(name) && !/\.test\.ts$/.test(name) ? [full] : [];
    });
}

// The folder a module belongs to: the screens' own folders one by one, any other folder whole,
// and a module at the top by its name.
function nodeOf(file: string): string {
    const parts = relative(SRC, file).split('/');
    if (parts[0] === 'screens' && parts.length > 2) return `screens/${parts[1]}`;
    if (parts.length > 1) return parts[0]!;
    return parts[0]!.replace(/\.(d\.)?tsx?$/, '');
}

const SPECIFIER = /(?:^|[\s;])(?:import|export)\s[^'";]*?from\s*['"]([^'"]+)['"]|(?:^|[\s;])import\s*['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;

function importsOf(file: string): string[] {
    const text = readFileSync(file, 'utf8');
    return [...text.matchAll(SPECIFIER)].map((m) => (m[1] ?? m[2] ?? m[3])!).filter((s) => s.startsWith('.'));
}

function resolveImport(from: string, specifier: string): string | null {
    const base = resolve(dirname(from), specifier);
    for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
        try {
            if (statSync(candidate).isFile()) return candidate;
        } catch {
            // not this one
        }
    }
    return null;
}

interface Edge {
    from: string;
    to: string;
}

const files = sources(SRC);
const edges: Edge[] = files.flatMap((from) =>
    importsOf(from).map((specifier) => ({ from, to: resolveImport(from, specifier) ?? `${from} -> ${specifier} (unresolved)` })),
);
const show = (e: Edge) => `${relative(SRC, e.from)} -> ${relative(SRC, e.to)}`;

function allowed(from: string, to: string): boolean {
    if (from === to) return true;
    const a = rank.get(from);
    const b = rank.get(to);
    if (a === undefined || b === undefined) return false;
    return b < a || SIDEWAYS.some(([x, y]) => x === from && y === to);
}

// Circles among modules, each given as the modules that close it.
function circles(): string[][] {
    const next = new Map<string, string[]>();
    for (const e of edges) next.set(e.from, [...(next.get(e.from) ?? []), e.to]);
    const state = new Map<string, 'open' | 'done'>();
    const path: string[] = [];
    const found: string[][] = [];
    const visit = (file: string) => {
        state.set(file, 'open');
        path.push(file);
        for (const to of next.get(file) ?? []) {
            if (state.get(to) === 'open') found.push(path.slice(path.indexOf(to)).map((f) => relative(SRC, f)));
            else if (!state.has(to)) visit(to);
        }
        path.pop();
        state.set(file, 'done');
    };
    for (const f of files) if (!state.has(f)) visit(f);
    return found;
}

describe('the folders of src/', () => {
    it('each belong to a rung of the ladder', () => {
        const unplaced = [...new Set(files.map(nodeOf))].filter((node) => !rank.has(node));
        expect(unplaced).toEqual([]);
    });

    it('import only downwards, or sideways where named', () => {
        expect(edges.some((e) => e.to.endsWith('(unresolved)'))).toBe(false);
        const against = edges.filter((e) => !allowed(nodeOf(e.from), nodeOf(e.to))).map(show);
        expect(against).toEqual([]);
    });

    it('hold no circle among their modules', () => {
        expect(circles()).toEqual([]);
    });

    it('are told apart by the ladder: an import running back up is refused', () => {
        // The rule itself, on the cases that matter: down, up, sideways named and not.
        const cases: Array<[string, string, boolean]> = [
            ['screens/sale', 'sale', true],
            ['sale', 'screens/sale', false],
            ['ui', 'session', false],
            ['store', 'ui', false],
            ['session', 'store', true],
            ['shift', 'returns', false],
            ['screens/sale', 'screens/customers', true],
            ['screens/customers', 'screens/sale', false],
            ['section', 'screens/catalogue', false],
            ['nowhere', 'store', false],
        ];
        expect(cases.map(([from, to]) => allowed(from, to))).toEqual(cases.map(([, , ok]) => ok));
    });
});
