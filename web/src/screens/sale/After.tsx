// Beside the basket: the sale just completed (its change, its number once the store recorded it,
// its receipt and Print), the bills still waiting to be sent, and the reprints.

import { useState } from 'preact/hooks';
import { lastSale, printLastReceipt } from '../../sale/last_sale';
import { reprintNumber } from '../../sale/reprint';
import { lastReceipt, reprintLast } from '../../sale/printing';
import { outbox } from '../../sale/queue';
import { StoreError } from '../../store/api';
import { askText } from '../../ui/Ask';
import { Button } from '../../ui/Button';
import { formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';

function shown(outcome: { ok: boolean; error: string | null } | null): void {
    if (!outcome) notify('there is no receipt to print yet', 'warning');
    else if (!outcome.ok && outcome.error) notify(outcome.error, 'error');
}

export function Waiting() {
    const state = outbox.state.value;
    const bills = state.entries.filter((e) => e.kind === 'bill').length;
    const stuck = state.entries.find((e) => e.stuck);
    return (
        <div class="sale__waiting">
            <p>
                Bills waiting to be sent:{' '}
                <strong aria-label="Bills waiting to be sent" class="mono">
                    {bills}
                </strong>
            </p>
            {stuck && (
                <div class="notice notice--error" role="alert">
                    <span>{stuck.stuck}</span>
                    <Button kind="danger" onClick={() => outbox.kick(true)}>
                        Send again
                    </Button>
                </div>
            )}
            {!stuck && state.waitingFor && bills > 0 && <p class="note">{state.waitingFor}</p>}
        </div>
    );
}

export function After() {
    const sale = lastSale.value;
    const receipt = lastReceipt.value;
    const [printing, setPrinting] = useState(false);
    const run = async (job: () => Promise<{ ok: boolean; error: string | null } | null>) => {
        setPrinting(true);
        try {
            shown(await job());
        } catch (error) {
            notify(error instanceof StoreError || error instanceof Error ? error.message : String(error), 'error');
        } finally {
            setPrinting(false);
        }
    };
    const byNumber = async () => {
        const number = await askText({ title: 'Reprint a bill', label: 'Bill number', confirmLabel: 'Reprint', required: true });
        if (number) await run(() => reprintNumber(number.trim()));
    };
    const showsReceipt = receipt && (!sale || sale.number === receipt.data.number);
    return (
        <section class="sale__after" aria-label="Last sale">
            {sale && (
                <dl class="facts">
                    <dt>Change</dt>
                    <dd class="money sale__change" aria-label="Change given">
                        {formatMoney(sale.change_minor, sale.currency)}
                    </dd>
                    <dt>Bill</dt>
                    <dd aria-label="Bill number">{sale.number ?? 'waiting to be sent'}</dd>
                    {sale.fiscal && (
                        <>
                            <dt>Authority</dt>
                            <dd aria-label="Fiscalisation">{sale.fiscal}</dd>
                        </>
                    )}
                    {sale.printed && (
                        <>
                            <dt>Printed</dt>
                            <dd aria-label="Printed">{sale.printed.ok ? 'yes' : sale.printed.error}</dd>
                        </>
                    )}
                </dl>
            )}
            <div class="actions">
                <Button
                    kind="primary"
                    busy={printing}
                    disabled={!showsReceipt}
                    onClick={() => void run(printLastReceipt)}
                >
                    Print receipt
                </Button>
                <Button busy={printing} onClick={() => void run(reprintLast)}>
                    Reprint last receipt
                </Button>
                <Button kind="quiet" onClick={() => void byNumber()}>
                    Reprint a bill
                </Button>
            </div>
            {showsReceipt && (
                <pre class="receipt" aria-label="Receipt">
                    {receipt.text}
                </pre>
            )}
        </section>
    );
}
