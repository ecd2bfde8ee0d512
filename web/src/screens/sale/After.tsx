// In the basket's place until the next scan: the sale just completed (its change in the largest
// type of the screen, its number once the store recorded it, how the print went, the receipt on
// demand), and the reprints; the bills still waiting to be sent, for the basket's header.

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
            <p class="sale__waiting-count">
                Bills waiting to be sent:{' '}
                <output aria-label="Bills waiting to be sent" class="quantity">
                    {bills}
                </output>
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

function printedText(printed: { ok: boolean; error: string | null }): string {
    return printed.ok ? 'yes' : (printed.error ?? 'not printed');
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
        <section class="after" aria-label="Last sale">
            {sale ? (
                <>
                    <div class="after__change">
                        <span class="after__change-label">Change</span>
                        <output class="money after__change-amount" aria-label="Change given">
                            {formatMoney(sale.change_minor, sale.currency)}
                        </output>
                    </div>
                    <dl class="facts after__facts">
                        <dt>Bill</dt>
                        <dd>
                            <output aria-label="Bill number">{sale.number ?? 'waiting to be sent'}</output>
                        </dd>
                        {sale.fiscal && (
                            <>
                                <dt>Authority</dt>
                                <dd aria-label="Fiscalisation">{sale.fiscal}</dd>
                            </>
                        )}
                        <dt>Printed</dt>
                        <dd>
                            {sale.printed ? (
                                <output aria-label="Printed">{printedText(sale.printed)}</output>
                            ) : (
                                <span class="note">{showsReceipt ? 'not printed' : 'the receipt follows the bill\'s number'}</span>
                            )}
                        </dd>
                    </dl>
                </>
            ) : (
                <p class="after__empty note">Scan an item to start a sale.</p>
            )}
            <div class="actions after__actions">
                <Button kind="primary" busy={printing} disabled={!showsReceipt} onClick={() => void run(printLastReceipt)}>
                    Print receipt
                </Button>
                <Button busy={printing} onClick={() => void run(reprintLast)}>
                    Reprint last receipt
                </Button>
                <Button onClick={() => void byNumber()}>Reprint a bill</Button>
            </div>
            {showsReceipt && (
                <details class="after__receipt">
                    <summary>Receipt preview</summary>
                    <pre class="receipt" role="region" aria-label="Receipt">
                        {receipt.text}
                    </pre>
                </details>
            )}
        </section>
    );
}
