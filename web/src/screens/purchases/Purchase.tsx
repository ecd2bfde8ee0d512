// One purchase: its supplier, status, lines and totals. A draft is received (its lines go into
// stock at their unit cost, after which nothing of it changes) or cancelled; a received one has
// its goods returned to the supplier, and lists the returns raised against it.

import { useMemo, useState } from 'preact/hooks';
import { go } from '../../router';
import { Button } from '../../ui/Button';
import { DangerButton } from '../../ui/DangerButton';
import { formatInstant } from '../../ui/dates';
import { act, useLoad } from '../../ui/load';
import { formatMoney } from '../../ui/money';
import { Refusal, StoreTable } from '../../ui/StoreTable';
import type { Column } from '../../ui/VirtualTable';
import { BackOfficeFrame } from '../../section/Frame';
import type { Shop } from '../../section/shop';
import { quantityText } from '../../section/stock_text';
import { StatusTag } from './Purchases';
import { cancelPurchase, loadPurchase, loadReturnsOf, receivePurchase } from '../../store/purchases';
import { ReturnForm } from './ReturnForm';
import type { PurchaseDetail, PurchaseLineView, PurchaseReturnRow } from '../../store/purchases';

function lineColumns(currency: string): Column<PurchaseLineView>[] {
    const money = (minor: bigint) => formatMoney(minor, currency);
    return [
        { header: 'Line', width: '4rem', align: 'end', cell: (l) => String(l.line_no) },
        { header: 'SKU', width: '9rem', cell: (l) => <span class="mono">{l.sku}</span> },
        { header: 'Description', width: '3fr', cell: (l) => l.description },
        { header: 'Quantity', width: '9rem', align: 'end', cell: (l) => quantityText(l.qty_milli, l.uom) },
        { header: 'Unit cost', width: '8rem', align: 'end', cell: (l) => money(l.unit_cost_minor) },
        { header: 'Before tax', width: '8rem', align: 'end', cell: (l) => money(l.taxable_minor) },
        { header: 'Tax', width: '7rem', align: 'end', cell: (l) => money(l.tax_minor) },
        { header: 'Total', width: '8rem', align: 'end', cell: (l) => money(l.total_minor) },
    ];
}

function returnColumns(): Column<PurchaseReturnRow>[] {
    return [
        { header: 'Number', width: '10rem', cell: (r) => <span class="mono">{r.number}</span> },
        { header: 'When', width: '11rem', cell: (r) => formatInstant(r.returned_at) },
        { header: 'Reason', width: '3fr', cell: (r) => r.reason },
        { header: 'Lines', width: '5rem', align: 'end', cell: (r) => String(r.lines) },
        { header: 'By', width: '9rem', cell: (r) => r.raised_by ?? '' },
        { header: 'Credit', width: '9rem', align: 'end', cell: (r) => formatMoney(r.gross_minor, r.currency) },
    ];
}

function Returns(props: { shop: Shop; purchase: PurchaseDetail; round: number }) {
    const { shop, purchase } = props;
    const returns = useLoad((signal) => loadReturnsOf(shop, purchase, signal), [purchase.id, props.round]);
    const cols = useMemo(returnColumns, []);
    return <StoreTable label="Returns" loaded={returns} columns={cols} empty="Nothing of this purchase has gone back." />;
}

function PurchasePage(props: { shop: Shop; id: string }) {
    const { shop, id } = props;
    const [round, setRound] = useState(0);
    const reload = () => setRound((r) => r + 1);
    const loaded = useLoad((signal) => loadPurchase(shop, id, signal), [id, round]);
    const p = loaded.data;
    const cols = useMemo(() => lineColumns(p?.currency ?? shop.currency), [p?.currency, shop.currency]);
    if (!p) return loaded.error ? <Refusal text={loaded.error} /> : <p class="note">Loading…</p>;
    const money = (minor: bigint) => `${p.currency} ${formatMoney(minor, p.currency)}`;
    const receive = async () => {
        await act(async () => {
            const r = await receivePurchase(shop, p.id);
            return r.already ? `${p.number} was already received` : `${p.number} received: ${r.lines} line${r.lines === 1 ? '' : 's'} into stock`;
        });
        reload();
    };
    const cancel = async () => {
        await act(async () => {
            await cancelPurchase(shop, p.id);
            return `${p.number} is cancelled`;
        });
        reload();
    };
    return (
        <>
            <h2>
                <span class="mono">{p.number}</span> <StatusTag status={p.status} />
            </h2>
            <dl class="backoffice__summary">
                <dt>Supplier</dt>
                <dd>{p.supplier_name}</dd>
                <dt>Supplier's reference</dt>
                <dd>{p.supplier_ref ?? 'none'}</dd>
                <dt>Ordered</dt>
                <dd>{formatInstant(p.ordered_at)}</dd>
                {p.received_at && (
                    <>
                        <dt>Received</dt>
                        <dd>{formatInstant(p.received_at)}</dd>
                    </>
                )}
                <dt>Before tax</dt>
                <dd>{money(p.taxable_minor)}</dd>
                <dt>Tax</dt>
                <dd>{money(p.tax_minor)}</dd>
                <dt>Total</dt>
                <dd aria-label="Total">{money(p.gross_minor)}</dd>
            </dl>
            {p.notes && <p class="note">{p.notes}</p>}
            {p.status === 'draft' && (
                <div class="form__actions">
                    <DangerButton
                        kind="primary"
                        question={{
                            title: 'Receive',
                            message: `The ${p.lines} line${p.lines === 1 ? '' : 's'} of ${p.number} go into stock at their unit cost. A received purchase cannot be changed.`,
                            confirmLabel: 'Receive',
                        }}
                        onConfirmed={receive}
                    >
                        Receive
                    </DangerButton>
                    <DangerButton
                        question={{
                            title: 'Cancel purchase',
                            message: `${p.number} is abandoned: nothing goes into stock and it cannot be received afterwards. Its number stays used.`,
                            confirmLabel: 'Cancel purchase',
                        }}
                        onConfirmed={cancel}
                    >
                        Cancel purchase
                    </DangerButton>
                </div>
            )}
            <StoreTable label="Purchase lines" loaded={loaded} rows={p.items} columns={cols} empty="This purchase has no lines." />
            {p.status === 'received' && (
                <section class="backoffice__section" aria-labelledby="returns-title">
                    <h2 id="returns-title">Returns to the supplier</h2>
                    <ReturnForm key={`${p.id}-${round}`} shop={shop} purchaseId={p.id} onReturned={reload} />
                    <Returns shop={shop} purchase={p} round={round} />
                </section>
            )}
        </>
    );
}

export function PurchaseScreen(props: { params: Record<string, string> }) {
    const id = props.params['id'];
    return (
        <BackOfficeFrame
            title="Purchase"
            page="purchases"
            actions={
                <Button kind="quiet" onClick={() => go('purchases')}>
                    Back to the list
                </Button>
            }
        >
            {(shop) => (id ? <PurchasePage shop={shop} id={id} /> : <p class="note">No purchase chosen.</p>)}
        </BackOfficeFrame>
    );
}
