// The code field of a count sheet or a batch: a scanner types the code and Enter, a person may
// type a SKU. What it names goes to `onItem`; a code that names nothing is said on the field.
// Codes are taken in the order they came: a scan while the one before is still looked up waits
// for it, and the field is free for the next at once.

import { useRef, useState } from 'preact/hooks';
import { Field } from '../../ui/Field';
import { failureText } from '../../ui/load';
import { scanItem, type Scanned } from './lookups';
import type { Shop } from './shop';

export function ScanField(props: { shop: Shop; onItem: (item: Scanned) => void; autoFocus?: boolean }) {
    const [code, setCode] = useState('');
    const [problem, setProblem] = useState<string | null>(null);
    const queue = useRef<Promise<void>>(Promise.resolve());
    const latest = useRef(props.onItem);
    latest.current = props.onItem;
    const take = (typed: string) => {
        queue.current = queue.current.then(async () => {
            try {
                latest.current(await scanItem(props.shop, typed));
                setProblem(null);
            } catch (error) {
                setProblem(failureText(error));
            }
        });
    };
    return (
        <Field
            label="Scan or type a code"
            mono
            value={code}
            autoFocus={props.autoFocus}
            hint="a barcode, a short code or a SKU, then Enter"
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
    );
}
