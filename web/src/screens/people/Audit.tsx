// The audit log: who did what and when, newest first, over a period of the store's days, by
// action, and by a person's name (the store's search also finds subjects and reasons). A page at
// a time; older events on demand, from where the last page ended.

import { useMemo, useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { formatInstant } from '../../ui/dates';
import { FilterBar, QueryDate, QuerySearch, QuerySelect } from '../../section/Filters';
import { failureText, useLoad } from '../../ui/load';
import { useQuery, useSettled } from '../../section/query';
import { StoreTable } from '../../ui/StoreTable';
import type { Column } from '../../ui/VirtualTable';
import { BackOfficeFrame } from '../../section/Frame';
import type { Shop } from '../../section/shop';
import { type AuditPage, type AuditRow, loadAudit } from '../../store/users';

// The actions the store writes; the listing may hold others, which are offered once seen.
const ACTIONS = [
    'auth.signed_in',
    'auth.failed',
    'auth.locked_out',
    'sale.line_voided',
    'sale.bill_voided',
    'sale.price_overridden',
    'sale.discount_applied',
    'drawer.no_sale',
    'cash.moved',
    'sale.refund_issued',
    'sale.refund_outside_window',
    'shift.closed',
    'catalogue.price_changed',
    'catalogue.cost_viewed',
    'data.exported',
    'user.changed',
    'store.config_changed',
    'data.backup_taken',
    'data.backup_restored',
    'till.opened',
    'till.renamed',
    'till.retired',
    'till.reopened',
    'till.recoded',
    'fiscal.irn_recorded',
];

export const AUDIT_PAGE_SIZE = 100;

const plain = (value: unknown) => JSON.stringify(value, (_key, v: unknown) => (typeof v === 'bigint' ? v.toString() : v));

// An event's detail in a line: its members as the store wrote them.
export function detailText(detail: unknown): string {
    if (detail === null || detail === undefined) return '';
    if (typeof detail === 'string') return detail;
    if (typeof detail !== 'object' || Array.isArray(detail)) return plain(detail);
    return Object.entries(detail as Record<string, unknown>)
        .map(([key, v]) => `${key}: ${typeof v === 'string' ? v : plain(v)}`)
        .join(', ');
}

const columns: Column<AuditRow>[] = [
    { header: 'When', width: '11rem', cell: (r) => formatInstant(r.occurred_at) },
    { header: 'Action', width: '12rem', cell: (r) => <span class="mono">{r.action}</span> },
    { header: 'By', width: '9rem', cell: (r) => r.actor_name ?? '' },
    { header: 'Approved by', width: '9rem', cell: (r) => r.approver_name ?? '' },
    { header: 'Lane', width: '4rem', cell: (r) => r.till_code ?? '' },
    { header: 'Subject', width: '2fr', cell: (r) => r.subject ?? '' },
    { header: 'Reason', width: '2fr', cell: (r) => r.reason ?? '' },
    { header: 'Detail', width: '3fr', cell: (r) => detailText(r.detail) },
];

function AuditList(props: { shop: Shop }) {
    const { shop } = props;
    const params = useQuery();
    const action = params['action'] ?? '';
    const from = params['from'] ?? '';
    const to = params['to'] ?? '';
    const search = useSettled(params['q'] ?? '');
    const filters = { action: action || undefined, from: from || undefined, to: to || undefined, q: search.trim() ? search : undefined };
    const read = (before: string | undefined, signal?: AbortSignal) =>
        loadAudit(shop, filters, before, AUDIT_PAGE_SIZE, signal);
    const first = useLoad((signal) => read(undefined, signal), [action, from, to, search]);
    // Older pages go onto the first page's rows, so the table keeps its place while they come;
    // what the last of them said of more is kept with the first page it follows.
    const [older, setOlder] = useState<{ of: AuditPage; hasMore: boolean } | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const shown = first.data;
    const hasMore = older && older.of === shown ? older.hasMore : (shown?.has_more ?? false);
    const readOlder = async () => {
        const last = shown?.rows[shown.rows.length - 1];
        if (!shown || !last) return;
        setBusy(true);
        try {
            const page = await read(last.occurred_at);
            shown.rows.push(...page.rows);
            setOlder({ of: shown, hasMore: page.has_more });
            setError(null);
        } catch (failure) {
            setError(failureText(failure));
        } finally {
            setBusy(false);
        }
    };
    const choices = useMemo(() => {
        const codes = new Set(ACTIONS);
        for (const code of Object.keys(shown?.counts ?? {})) codes.add(code);
        if (action) codes.add(action);
        return [{ value: '', label: 'Every action' }, ...[...codes].sort().map((c) => ({ value: c, label: c }))];
    }, [shown?.counts, action]);
    const counts = Object.entries(shown?.counts ?? {});
    return (
        <>
            <FilterBar label="Find events">
                <QueryDate name="from" label="From" />
                <QueryDate name="to" label="To" />
                <QuerySelect name="action" label="Action" choices={choices} />
                <QuerySearch label="Search events" hint="a person's name, a subject or a reason" />
            </FilterBar>
            {counts.length > 0 && (
                <p class="note" aria-label="Events by action">
                    {counts.map(([code, n]) => `${code}: ${n}`).join(' · ')}
                </p>
            )}
            <StoreTable
                label="Audit events"
                loaded={{ data: shown?.rows ?? null, error: first.error ?? error, loading: first.loading }}
                columns={columns}
                empty="No events match."
            />
            {hasMore && (
                <Button onClick={() => void readOlder()} busy={busy}>
                    Older events
                </Button>
            )}
        </>
    );
}

export function AuditScreen() {
    return (
        <BackOfficeFrame title="Audit log" page="audit">
            {(shop) => <AuditList shop={shop} />}
        </BackOfficeFrame>
    );
}
