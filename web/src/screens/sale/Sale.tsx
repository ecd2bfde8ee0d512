// Ringing up a sale: one scan field that keeps the focus (a keyboard-wedge scanner types the code
// and Enter), the basket priced live by the engine, quantities, voids, hold and recall, and Pay.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { CatalogueItem } from '../../pricing/feed';
import { go } from '../../router';
import { bootstrap, catalogueIndex, currency } from '../../catalogue/catalogue';
import { offline } from '../../session/offline';
import { openShift } from '../../session/open_shift';
import { session } from '../../session/session';
import { quantityText } from '../../sale/basket';
import { held, hold, recall, useHoldPlace } from '../../sale/hold';
import { startOutbox } from '../../outbox';
import {
    basket,
    clearBasket,
    engine,
    loadEngine,
    offer,
    pricedBasket,
    removeLine,
    replaceBasket,
    scanCode,
    selected,
    setQuantity,
    type ScanOutcome,
} from '../../sale/state';
import { authoriseVoid } from '../../sale/voids';
import { laneShift } from '../../session/lane_shift';
import { api } from '../../session/connection';
import { askText } from '../../ui/Ask';
import { Button } from '../../ui/Button';
import { confirmAction } from '../../ui/Dialog';
import { Dialog } from '../../ui/Dialog';
import { useFocusHome } from '../../ui/focus';
import { keyLabel, SALE_KEYS, type SaleKey, useKey } from '../../keys';
import { formatMoney, formatQuantity, parseQuantity } from '../../ui/money';
import type { Outcome } from '../../sale/discounts';
import { After, Waiting } from './After';
import { DiscountDialog, type DiscountScope, PriceDialog } from './Discount';
import { KeyMap } from './KeyMap';
import { Lines, Totals } from './Lines';
import { Pick, type Tab } from './Pick';
import { TenderDialog } from './Tender';
import '../../styles/sale.css';
import { formatTime } from '../../ui/dates';

function anyDialogOpen(): boolean {
    return document.querySelector('dialog[open]') !== null;
}

// A key of the counter while nothing is open over the screen: a dialog's own keys are its own.
function useSaleKey(key: SaleKey, handler: () => void): void {
    useKey(SALE_KEYS[key], () => {
        if (!anyDialogOpen()) handler();
    });
}

const hint = (key: SaleKey) => keyLabel(SALE_KEYS[key]);

export function SaleScreen() {
    const s = session.value;
    const scanRef = useRef<HTMLInputElement>(null);
    const [code, setCode] = useState('');
    // The message line: a refusal (red) or what was just done.
    const [said, setSaid] = useState<{ text: string; done: boolean } | null>(null);
    const setMessage = (text: string | null) => setSaid(text === null ? null : { text, done: false });
    const tell = (text: string) => setSaid({ text, done: true });
    const [qtyText, setQtyText] = useState('');
    const [paying, setPaying] = useState(false);
    const [recalling, setRecalling] = useState(false);
    const [discounting, setDiscounting] = useState<DiscountScope | null>(null);
    const [pricing, setPricing] = useState(false);
    const [helping, setHelping] = useState(false);
    const [tab, setTab] = useState<Tab>('categories');
    const [searches, setSearches] = useState(0);
    const qtyRef = useRef<HTMLInputElement>(null);
    const cur = currency.value ?? 'MUR';
    const b = basket.value;
    const priced = pricedBasket.value;
    const line = b.lines[selected.value];

    useEffect(() => {
        if (!session.value) {
            go('sign-in');
            return;
        }
        void loadEngine();
        startOutbox();
    }, []);
    // A bill belongs to the drawer of the shift it was sold on: with none of this cashier's open on
    // the lane, the shift screen comes first (the float with none, close or sign out with another's).
    const ownShift = laneShift.value.state === 'mine';
    useEffect(() => {
        if (session.value && !ownShift) go('shift', { then: 'sale' });
    }, [ownShift]);
    useEffect(() => {
        const c = api.value;
        if (s?.tillCode && c) useHoldPlace(c.baseUrl, s.storeCode, s.tillCode);
    }, [s?.storeCode, s?.tillCode]);
    useEffect(() => {
        setQtyText(line ? formatQuantity(line.qty_milli) : '');
    }, [line?.id, line?.qty_milli]);
    // The scan field takes the focus back whenever nothing else asked for it, and after every
    // dialog (focus.ts).
    useFocusHome(scanRef);
    const refocus = () => {
        if (!anyDialogOpen()) scanRef.current?.focus();
    };
    useEffect(() => {
        if (document.activeElement === document.body || document.activeElement === null) refocus();
    });


    const outcome = async (o: ScanOutcome): Promise<void> => {
        switch (o.kind) {
            case 'added':
                setMessage(null);
                return;
            case 'refused':
                setMessage(o.error);
                return;
            case 'weight': {
                const unit = quantityText({ qty_milli: 1000n, uom: o.item.uom }).replace(/^1 ?/, '');
                const typed = await askText({
                    title: o.item.name,
                    label: 'Weight',
                    message: `in ${unit}`,
                    confirmLabel: 'Add',
                    required: true,
                    check: (t) => {
                        const q = parseQuantity(t);
                        return q.ok ? (q.value > 0n ? null : 'a weight must be more than nothing') : q.error;
                    },
                });
                if (typed !== null) {
                    const q = parseQuantity(typed);
                    if (q.ok) await outcome(offer(o.item, q.value, false));
                }
                return;
            }
            case 'age': {
                const yes = await confirmAction({
                    title: 'Age-restricted item',
                    message: `${o.item.name} is age-restricted: confirm the customer is old enough to buy it.`,
                    confirmLabel: 'The customer is of age',
                });
                if (yes) await outcome(offer(o.item, o.qtyMilli, true));
                else setMessage(`${o.item.name} was not added`);
                return;
            }
        }
    };
    const onScan = async () => {
        // The field's own text: a scanner's Enter can come before the screen has drawn its last key.
        const text = scanRef.current?.value ?? code;
        if (scanRef.current) scanRef.current.value = '';
        setCode('');
        if (text.trim() === '') return;
        // A scanner does not look at the screen: a code that comes while the pricing engine still
        // loads waits for it instead of being refused and lost. Codes waiting together go on in
        // the order they came.
        if (!engine.value) await loadEngine().catch(() => undefined);
        await outcome(scanCode(text));
        refocus();
    };
    const onPick = async (item: CatalogueItem) => {
        await outcome(item.uom === 'each' ? offer(item, 1000n, false) : { kind: 'weight', item });
        refocus();
    };
    const describe = (i: number) => {
        const l = basket.value.lines[i]!;
        return `${l.item.name} × ${quantityText({ qty_milli: l.qty_milli, uom: l.item.uom })}`;
    };
    // What the approver reads: the line's item and its amount as the basket shows it.
    const shown = (i: number) => {
        const l = basket.value.lines[i]!;
        const p = pricedBasket.value;
        const gross = p?.ok ? p.priced.lines[i]?.gross_minor : undefined;
        return gross === undefined ? l.item.name : `${l.item.name}, ${formatMoney(gross, cur)}`;
    };
    const changeQuantity = async (next: bigint) => {
        const i = selected.value;
        const l = basket.value.lines[i];
        if (!l) return setMessage('choose a line first');
        if (next < l.qty_milli) {
            const ok = await authoriseVoid(
                'void_line',
                `${describe(i)} lowered to ${formatQuantity(next)}`,
                { sku: l.item.sku, qty_milli: l.qty_milli, to_qty_milli: next },
                `${shown(i)}, lowered to ${formatQuantity(next)}`,
            );
            if (!ok) return refocus();
        }
        setMessage(setQuantity(i, next));
        refocus();
    };
    const voidLine = async () => {
        const i = selected.value;
        const l = basket.value.lines[i];
        if (!l) return setMessage('choose a line first');
        if (await authoriseVoid('void_line', describe(i), { sku: l.item.sku, qty_milli: l.qty_milli }, shown(i))) removeLine(i);
        refocus();
    };
    const total = () => (priced?.ok ? formatMoney(priced.priced.gross_minor, cur) : '');
    const lines = () => (b.lines.length === 1 ? '1 line' : `${b.lines.length} lines`);
    const setTypedQuantity = () => {
        const q = parseQuantity(qtyText);
        if (!q.ok) setMessage(q.error);
        else void changeQuantity(q.value);
    };
    const cancelSale = async () => {
        if (b.lines.length === 0) return;
        if (await authoriseVoid('void_bill', `basket of ${lines()}, ${total()}`, { lines: b.lines.length })) {
            clearBasket();
        }
        refocus();
    };
    const holdSale = () => {
        if (b.lines.length === 0) return setMessage('the basket is empty');
        hold(b, `${formatTime(new Date().toISOString())} — ${lines()}, ${total()}`);
        clearBasket();
        tell('the sale is held');
        refocus();
    };
    // Esc: back to the scan field from the search, the keypad or the quantity; a dialog takes its
    // own Esc first.
    const back = () => {
        if (anyDialogOpen()) return;
        setTab('categories');
        if (scanRef.current) scanRef.current.value = '';
        setCode('');
        refocus();
    };
    // What a discount or a price came to, on the screen's message line.
    const discounted = (outcome: Outcome, said: string) => {
        if (outcome === null) tell(said);
        else if (outcome === 'cancelled') tell('nothing was changed');
        else setMessage(outcome);
        refocus();
    };
    const recallSale = (id: string) => {
        setRecalling(false);
        if (basket.value.lines.length > 0) return setMessage('hold or finish this sale before recalling another');
        const found = recall(id);
        if (found) replaceBasket(found);
        refocus();
    };

    useSaleKey('pay', () => b.lines.length > 0 && priced?.ok && setPaying(true));
    useKey(SALE_KEYS.help, () => setHelping(true));
    useSaleKey('search', () => {
        setTab('search');
        setSearches((n) => n + 1);
    });
    useSaleKey('quantity', () => {
        if (!line) return setMessage('choose a line first');
        qtyRef.current?.focus();
        qtyRef.current?.select();
    });
    useSaleKey('discount', () => (b.lines.length > 0 ? setDiscounting('line') : setMessage('the basket is empty')));
    useSaleKey('price', () => (line ? setPricing(true) : setMessage('choose a line first')));
    useSaleKey('hold', () => holdSale());
    useSaleKey('recall', () => (held.value.length > 0 ? setRecalling(true) : setMessage('no sale is held')));
    useSaleKey('voidLine', () => void voidLine());
    useSaleKey('cancelSale', () => void cancelSale());
    if (!s || !ownShift) return null;

    const shift = openShift.value;
    const showsLast = b.lines.length === 0;
    const keypad = (
        <div class="keypad" role="group" aria-label="Quantity keypad">
            {['7', '8', '9', '4', '5', '6', '1', '2', '3', '0', '.'].map((k) => (
                <Button key={k} size="large" label={k === '.' ? 'Decimal point' : k} disabled={!line} onClick={() => setQtyText(qtyText + k)}>
                    {k}
                </Button>
            ))}
            <Button size="large" label="Delete a digit" disabled={!line} onClick={() => setQtyText(qtyText.slice(0, -1))}>
                ⌫
            </Button>
            <Button kind="primary" size="large" class="keypad__set" disabled={!line} onClick={() => setTypedQuantity()}>
                Set quantity
            </Button>
        </div>
    );
    return (
        <main
            class="screen screen--sale"
            aria-labelledby="sale-title"
            onClick={() => {
                // A press anywhere but in a field gives the scanner its field back.
                const at = document.activeElement;
                if (!at || at === document.body || at.tagName === 'BUTTON') refocus();
            }}
            onKeyDown={(e) => {
                if (e.key === 'Escape') back();
            }}
        >
            <section class="sale__basket" aria-label="Basket">
                <header class="sale__head">
                    <h1 id="sale-title">Sale</h1>
                    <p class="sale__who">
                        {s.user.displayName} · lane {s.tillCode ?? '—'} · {shift ? `shift of ${shift.cashier_name}` : 'no shift is open on this lane'}
                    </p>
                    {offline.value && <span class="status status--offline">Offline</span>}
                    <Waiting />
                </header>
                {showsLast ? (
                    <After />
                ) : (
                    <Lines basket={b} priced={priced} selected={selected.value} currency={cur} onSelect={(i) => {
                            selected.value = i;
                            refocus();
                        }}
                    />
                )}
                <Totals priced={priced} currency={cur} bill={b.discount} />
                <Button
                    kind="primary"
                    size="large"
                    class="sale__pay"
                    keyHint={hint('pay')}
                    disabled={b.lines.length === 0 || !priced?.ok}
                    onClick={() => setPaying(true)}
                >
                    Pay
                </Button>
            </section>
            <section class="sale__work" aria-label="Work">
                <div class="sale__scanrow">
                    <div class="field sale__scan">
                        <label for="sale-scan">Scan or type a code</label>
                        <input
                            id="sale-scan"
                            ref={scanRef}
                            class="mono"
                            value={code}
                            autoFocus
                            autoComplete="off"
                            spellcheck={false}
                            onInput={(e) => setCode((e.currentTarget as HTMLInputElement).value)}
                            onKeyDown={(e) => {
                                if (e.key === 'Enter') {
                                    e.preventDefault();
                                    void onScan();
                                } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
                                    // The selected line moves without leaving the scan field.
                                    e.preventDefault();
                                    const n = basket.value.lines.length;
                                    if (n === 0) return;
                                    const at = selected.value + (e.key === 'ArrowUp' ? -1 : 1);
                                    selected.value = Math.max(0, Math.min(n - 1, at));
                                }
                            }}
                        />
                    </div>
                    <Button kind="quiet" onClick={() => setHelping(true)} keyHint={hint('help')}>
                        Keys
                    </Button>
                    <Button kind="quiet" onClick={() => go('home')}>
                        Menu
                    </Button>
                </div>
                <p class={said?.done ? 'sale__message sale__message--done' : 'sale__message'} role="status" aria-label="Scan message">
                    {said?.text ?? b.note ?? ''}
                </p>
                <div class="sale__actions" role="group" aria-label="Line">
                    <div class="field sale__quantity">
                        <label for="sale-qty">
                            Quantity{' '}
                            <kbd class="button__key" aria-hidden="true">
                                {hint('quantity')}
                            </kbd>
                        </label>
                        <input
                            id="sale-qty"
                            ref={qtyRef}
                            class="mono"
                            value={qtyText}
                            disabled={!line}
                            inputMode="decimal"
                            onInput={(e) => setQtyText((e.currentTarget as HTMLInputElement).value)}
                            onKeyDown={(e) => {
                                if (e.key !== 'Enter') return;
                                e.preventDefault();
                                setTypedQuantity();
                            }}
                        />
                    </div>
                    <Button label="One less" disabled={!line || line.qty_milli <= 1000n} onClick={() => line && void changeQuantity(line.qty_milli - 1000n)}>
                        −
                    </Button>
                    <Button label="One more" disabled={!line} onClick={() => line && void changeQuantity(line.qty_milli + 1000n)}>
                        +
                    </Button>
                    <Button disabled={b.lines.length === 0} onClick={() => setDiscounting('line')} keyHint={hint('discount')}>
                        Discount
                    </Button>
                    <Button disabled={!line} onClick={() => setPricing(true)} keyHint={hint('price')}>
                        New price
                    </Button>
                    <Button kind="danger" disabled={!line} onClick={() => void voidLine()} keyHint={hint('voidLine')}>
                        Void line
                    </Button>
                    <Button kind="danger" disabled={b.lines.length === 0} onClick={() => void cancelSale()} keyHint={hint('cancelSale')}>
                        Cancel sale
                    </Button>
                    <Button onClick={holdSale} disabled={b.lines.length === 0} keyHint={hint('hold')}>
                        Hold sale
                    </Button>
                    <Button onClick={() => setRecalling(true)} disabled={held.value.length === 0} keyHint={hint('recall')}>
                        Recall sale
                    </Button>
                </div>
                <Pick
                    index={catalogueIndex.value}
                    currency={cur}
                    onPick={(item) => void onPick(item)}
                    keypad={keypad}
                    tab={tab}
                    onTab={setTab}
                    asked={searches}
                />
            </section>
            <TenderDialog
                open={paying}
                currency={bootstrap.value?.feed.catalogue.store.currency ?? cur}
                onClose={() => setPaying(false)}
                onDone={() => {
                    setPaying(false);
                    setMessage(null);
                }}
            />
            <DiscountDialog
                open={discounting !== null}
                scope={discounting ?? 'line'}
                currency={cur}
                onClose={() => setDiscounting(null)}
                done={discounted}
            />
            <PriceDialog open={pricing} currency={cur} onClose={() => setPricing(false)} done={discounted} />
            <KeyMap open={helping} onClose={() => setHelping(false)} />
            <Dialog title="Recall sale" open={recalling} onClose={() => setRecalling(false)}>
                <ul class="held" aria-label="Held sales">
                    {held.value.map((h) => (
                        <li key={h.basket.id}>
                            <Button onClick={() => recallSale(h.basket.id)}>{h.label}</Button>
                        </li>
                    ))}
                </ul>
            </Dialog>
        </main>
    );
}
