// The code field of a count sheet, a batch or a purchase: a scanner types the code and Enter, a
// person may type a SKU. What it names goes to `onItem`; a code that names nothing is said on the
// field. Codes are taken in the order they came: a scan while the one before is still looked up
// waits for it, and the field is free for the next at once.
//
// With `byName`, text that is no code is looked for among the store's items by name (folded as
// the store folds): one found is taken, several are offered to pick from.

import { useRef, useState } from 'preact/hooks';
import { Field } from '../ui/Field';
import { failureText } from '../ui/load';
import { loadItems } from '../store/items';
import { scanItem, type Scanned } from './lookups';
import type { Shop } from './shop';

const OFFERED = 10;

async function byName(shop: Shop, typed: string, miss: string): Promise<Scanned[]> {
    const items = await loadItems(shop, { q: typed });
    if (items.length === 0) throw new Error(miss);
    return items.map((i) => ({ sku: i.sku, name: i.name, uom: i.uom }));
}

export function ScanField(props: {
    shop: Shop;
    onItem: (item: Scanned) => void;
    autoFocus?: boolean;
    label?: string;
    hint?: string;
    byName?: boolean;
}) {
    const [code, setCode] = useState('');
    const [problem, setProblem] = useState<string | null>(null);
    const [offered, setOffered] = useState<Scanned[]>([]);
    const queue = useRef<Promise<void>>(Promise.resolve());
    const latest = useRef(props.onItem);
    latest.current = props.onItem;
    const chosen = (item: Scanned) => {
        setOffered([]);
        setProblem(null);
        latest.current(item);
    };
    const take = (typed: string) => {
        queue.current = queue.current.then(async () => {
            try {
                chosen(await scanItem(props.shop, typed));
            } catch (error) {
                const miss = failureText(error);
                // A code read wrongly is scanned again, not looked for by name.
                if (!props.byName || !miss.startsWith('nothing in the catalogue')) return setProblem(miss);
                try {
                    const found = await byName(props.shop, typed, miss);
                    if (found.length === 1) chosen(found[0]!);
                    else setOffered(found.slice(0, OFFERED));
                } catch (failure) {
                    setProblem(failureText(failure));
                }
            }
        });
    };
    return (
        <>
            <Field
                label={props.label ?? 'Scan or type a code'}
                mono
                value={code}
                autoFocus={props.autoFocus}
                hint={props.hint ?? 'a barcode, a short code or a SKU, then Enter'}
                error={problem}
                onInput={(v) => {
                    setCode(v);
                    setProblem(null);
                }}
                onKeyDown={(e) => {
                    if (e.key !== 'Enter') return;
                    e.preventDefault();
                    const typed = (e.currentTarget as HTMLInputElement).value;
                    if (typed.trim() === '') return;
                    setCode('');
                    take(typed);
                }}
            />
            {offered.length > 0 && (
                <div role="list" aria-label="Items found" class="finder__found">
                    {offered.map((item) => (
                        <button type="button" role="listitem" key={item.sku} class="button button--quiet" onClick={() => chosen(item)}>
                            <span class="mono">{item.sku}</span> {item.name}
                        </button>
                    ))}
                </div>
            )}
        </>
    );
}
