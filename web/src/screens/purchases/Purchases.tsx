// Purchases: the store's newest purchases by status, searched by number, supplier or the
// supplier's reference as the store folds them; a row opens the purchase, "New purchase" enters
// one.

import { go } from '../../router';
import { Button } from '../../ui/Button';
import { formatInstant } from '../../ui/dates';
import { FilterBar, QuerySearch, QuerySelect } from '../../section/Filters';
import { useLoad } from '../../ui/load';
import { formatMoney } from '../../ui/money';
import { useQuery, useSettled } from '../../section/query';
import { StoreTable } from '../../ui/StoreTable';
import type { Column } from '../../ui/VirtualTable';
import { BackOfficeFrame } from '../../section/Frame';
import type { Shop } from '../../section/shop';
import { loadPurchases } from '../../store/purchases';
import type { PurchaseStatus, PurchaseView } from '../../store/purchases';

const STATUS_TEXT: Record<PurchaseStatus, string> = { draft: 'Draft', received: 'Received', cancelled: 'Cancelled' };

export function StatusTag(props: { status: PurchaseStatus }) {
    const tone = props.status === 'draft' ? ' tag--warning' : props.status === 'cancelled' ? ' tag--muted' : '';
    return <span class={`tag${tone}`}>{STATUS_TEXT[props.status] ?? props.status}</span>;
}

const STATUSES = [
    { value: '', label: 'Every status' },
    { value: 'draft', label: 'Drafts' },
    { value: 'received', label: 'Received' },
    { value: 'cancelled', label: 'Cancelled' },
];

const columns: Column<PurchaseView>[] = [
    { header: 'Number', width: '10rem', cell: (p) => <span class="mono">{p.number}</span> },
    { header: 'Supplier', width: '2fr', cell: (p) => p.supplier_name },
    { header: 'Their reference', width: '10rem', cell: (p) => p.supplier_ref ?? '' },
    { header: 'Status', width: '7rem', cell: (p) => <StatusTag status={p.status} /> },
    { header: 'Ordered', width: '11rem', cell: (p) => formatInstant(p.ordered_at) },
    { header: 'Received', width: '11rem', cell: (p) => (p.received_at ? formatInstant(p.received_at) : '') },
    { header: 'Lines', width: '5rem', align: 'end', cell: (p) => String(p.lines) },
    { header: 'Total', width: '9rem', align: 'end', cell: (p) => formatMoney(p.gross_minor, p.currency) },
];

function PurchaseList(props: { shop: Shop }) {
    const { shop } = props;
    const params = useQuery();
    const status = params['status'] ?? '';
    const search = useSettled(params['q'] ?? '');
    const loaded = useLoad((signal) => loadPurchases(shop, { status, q: search }, signal), [status, search]);
    return (
        <>
            <FilterBar label="Find purchases">
                <QuerySearch label="Search purchases" hint="number, supplier or their reference" autoFocus />
                <QuerySelect name="status" label="Status" choices={STATUSES} />
            </FilterBar>
            <p class="note">The newest 200 purchases the search finds.</p>
            <StoreTable label="Purchases" loaded={loaded} columns={columns} onOpen={(p) => go('purchase', { id: p.id })} empty="No purchases found." />
        </>
    );
}

export function PurchasesScreen() {
    return (
        <BackOfficeFrame
            title="Purchases"
            page="purchases"
            actions={
                <Button kind="primary" onClick={() => go('purchase-new')}>
                    New purchase
                </Button>
            }
        >
            {(shop) => <PurchaseList shop={shop} />}
        </BackOfficeFrame>
    );
}
