// An item's price: a change from now or from a later day of the store's calendar, and the
// history of its prices with what each is now (queued prices shown as such).

import { useMemo, useState } from 'preact/hooks';
import { addDays, formatDay, formatInstant, storeDay, storeDayStart } from '../../ui/dates';
import { Field } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { MoneyInput } from '../../ui/Amounts';
import { formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';
import { StoreTable } from '../../ui/StoreTable';
import { NO_ROWS, type Column } from '../../ui/VirtualTable';
import { PRICE_STATE_TEXT, priceStates, type PriceState } from './prices';
import { refreshTillCatalogue, type Shop } from '../../section/shop';
import { type ItemListing, type PriceEntry, priceHistory, setItemPrice } from '../../store/items';

const PRICE_REFUSALS: RefusalRules = [
    [/^a selling price must be greater than zero$|^price \d+ is above this item's ceiling/, 'price'],
];

type Row = PriceEntry & { state: PriceState };

export function ItemPrice(props: { shop: Shop; item: ItemListing; onChanged: () => void }) {
    const { shop, item } = props;
    const [price, setPrice] = useState<bigint | null>(null);
    const [unreadable, setUnreadable] = useState<string | null>(null);
    const [starts, setStarts] = useState('');
    const [round, setRound] = useState(0);
    const form = useStoreForm(PRICE_REFUSALS);
    const today = storeDay();
    const history = useLoad(
        (signal) => priceHistory(shop, item.id, signal),
        [item.id, round],
    );
    const rows = useMemo<Row[] | null>(() => {
        if (!history.data) return null;
        const states = priceStates(history.data, Date.now());
        return history.data.map((e, i) => ({ ...e, state: states[i]! }));
    }, [history.data]);

    const change = () =>
        form.submit(
            {
                price: unreadable ?? (price === null ? 'enter the new price' : null),
                starts: starts !== '' && starts < today ? `a price cannot start before today (${formatDay(today)})` : null,
            },
            async () => {
                // Today's change takes effect at once: a start at the beginning of today could be
                // earlier than the price charged now, which would then stay in force.
                const later = starts !== '' && starts > today;
                const body: { unit_price_minor: bigint; effective_from?: string } = { unit_price_minor: price! };
                if (later) body.effective_from = storeDayStart(starts);
                await setItemPrice(shop, item.id, body);
                notify(
                    later
                        ? `${item.sku}: ${formatMoney(price!, shop.currency)} from ${formatDay(starts)}`
                        : `${item.sku} now sells at ${formatMoney(price!, shop.currency)}`,
                    'success',
                );
                if (!later) refreshTillCatalogue(shop);
                setPrice(null);
                setStarts('');
                setRound((r) => r + 1);
                props.onChanged();
            },
        );

    const columns: Column<Row>[] = [
        { header: 'Price', align: 'end', width: '9rem', cell: (e) => formatMoney(e.unit_price_minor, e.currency) },
        { header: 'From', cell: (e) => formatInstant(e.valid_from) },
        { header: 'Until', cell: (e) => (e.valid_to ? formatInstant(e.valid_to) : '') },
        {
            header: 'State',
            width: '12rem',
            cell: (e) => <span class={`tag${e.state === 'queued' ? ' tag--warning' : e.state === 'charged' ? '' : ' tag--muted'}`}>{PRICE_STATE_TEXT[e.state]}</span>,
        },
    ];

    return (
        <section class="backoffice__section" aria-labelledby="price-title">
            <h2 id="price-title">Price</h2>
            <StoreFormView label="Price change" form={form} submitLabel="Change price" onSubmit={() => void change()}>
                <MoneyInput
                    label="Price"
                    currency={shop.currency}
                    value={price}
                    onValue={(v, why) => {
                        form.clear('price');
                        setPrice(v);
                        setUnreadable(why);
                    }}
                    error={form.error('price')}
                />
                <Field
                    label="Price starts on"
                    type="date"
                    min={today}
                    value={starts}
                    onInput={(v) => {
                        form.clear('starts');
                        setStarts(v);
                    }}
                    error={form.error('starts')}
                    hint={`empty or today: at once; tomorrow is ${formatDay(addDays(today, 1))}`}
                />
            </StoreFormView>
            <StoreTable
                label="Price history"
                loaded={history}
                rows={rows ?? NO_ROWS}
                columns={columns}
               
                height="20rem"
                empty="No price yet."
            />
        </section>
    );
}
