// Goods of a received purchase going back to the supplier: per line, what can still go back (what
// was bought less what earlier returns took), the quantity returned now and the reason. Asking
// more than can go back is the store's to refuse, and its words are shown on that line.

import { useState } from 'preact/hooks';
import { QuantityInput } from '../../ui/Amounts';
import { Field } from '../../ui/Field';
import { StoreFormView, useStoreForm, type Problems, type RefusalRules } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';
import { Refusal } from '../../ui/StoreTable';
import type { Shop } from '../../section/shop';
import { quantityText } from '../../section/stock_text';
import { returnablePurchase, type ReturnablePurchaseLine, returnToSupplier } from '../../store/purchases';

interface Asked {
    qty: bigint | null;
    unreadable: string | null;
}

// The store names the line by its description: the line of that description that asks for more
// than it holds (the first of that description otherwise).
export function returnRefusals(lines: readonly ReturnablePurchaseLine[], asked: Record<number, Asked>): RefusalRules {
    const lineOf = (description: string): string => {
        const same = lines.filter((l) => l.description === description);
        const over = same.find((l) => (asked[l.line_no]?.qty ?? 0n) > l.returnable_milli);
        return `qty:${(over ?? same[0])?.line_no ?? ''}`;
    };
    return [
        [/^a purchase return needs a reason/, 'reason'],
        [/^(.*): only .* can still go back, not .*$/s, (m) => lineOf(m[1]!)],
    ];
}

export function ReturnForm(props: { shop: Shop; purchaseId: string; onReturned: () => void }) {
    const { shop, purchaseId } = props;
    const returnable = useLoad((signal) => returnablePurchase(shop, purchaseId, signal), [purchaseId]);
    const [asked, setAsked] = useState<Record<number, Asked>>({});
    const [reason, setReason] = useState('');
    const lines = returnable.data?.lines ?? [];
    const form = useStoreForm(returnRefusals(lines, asked));
    const send = () => {
        const problems: Problems = {};
        for (const [no, a] of Object.entries(asked)) problems[`qty:${no}`] = a.unreadable;
        return form.submit(problems, async () => {
            const body = {
                reason,
                lines: lines
                    .filter((l) => (asked[l.line_no]?.qty ?? 0n) > 0n)
                    .map((l) => ({ purchase_line_no: l.line_no, qty_milli: asked[l.line_no]!.qty! })),
            };
            const made = await returnToSupplier(shop, purchaseId, body);
            notify(`Return ${made.number} raised: ${formatMoney(made.gross_minor, made.currency)} back from ${made.supplier_name}`, 'success');
            // The page reads the purchase again and opens a fresh form on what is left.
            props.onReturned();
        });
    };
    if (!returnable.data) return returnable.error ? <Refusal text={returnable.error} /> : <p class="note">Loading…</p>;
    if (returnable.data.fully_returned) return <p class="note">Everything of this purchase has gone back to the supplier.</p>;
    return (
        <StoreFormView label="Return to supplier" form={form} submitLabel="Return to supplier" onSubmit={() => void send()}>
            {lines.map((l) => (
                <fieldset key={l.line_no} class="sheet__line" aria-label={`${l.sku} ${l.description}`}>
                    <legend>
                        <span class="mono">{l.sku}</span> {l.description}
                    </legend>
                    <QuantityInput
                        label="Quantity to return"
                        value={asked[l.line_no]?.qty ?? null}
                        disabled={l.returnable_milli === 0n}
                        onValue={(qty, unreadable) => {
                            form.clear(`qty:${l.line_no}`);
                            setAsked((now) => ({ ...now, [l.line_no]: { qty, unreadable } }));
                        }}
                        error={form.error(`qty:${l.line_no}`)}
                        hint={`${quantityText(l.returnable_milli, l.uom)} can still go back of ${quantityText(l.qty_milli, l.uom)} bought`}
                    />
                </fieldset>
            ))}
            <Field
                label="Reason"
                value={reason}
                onInput={form.edits('reason', setReason)}
                error={form.error('reason')}
                hint="what the supplier will ask: damaged, short-dated, wrong goods"
            />
        </StoreFormView>
    );
}
