// The code field of a count sheet or a batch: a scanner types the code and Enter, a person may
// type a SKU. What it names goes to `onItem`; a code that names nothing is said on the field.

import { useRef, useState } from 'preact/hooks';
import { Field } from '../../ui/Field';
import { failureText } from '../../ui/load';
import { scanItem, type Scanned } from './lookups';
import type { Shop } from './shop';

export function ScanField(props: { shop: Shop; onItem: (item: Scanned) => void; autoFocus?: boolean }) {
    const [code, setCode] = useState('');
    const [problem, setProblem] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const input = useRef<HTMLInputElement>(null);
    const take = async () => {
        if (busy || code.trim() === '') return;
        setBusy(true);
        try {
            const item = await scanItem(props.shop, code);
            setProblem(null);
            setCode('');
            props.onItem(item);
        } catch (error) {
            setProblem(failureText(error));
        } finally {
            setBusy(false);
            input.current?.focus();
        }
    };
    return (
        <Field
            label="Scan or type a code"
            mono
            value={code}
            inputRef={input}
            autoFocus={props.autoFocus}
            hint="a barcode, a short code or a SKU, then Enter"
            error={problem}
            onInput={(v) => {
                setCode(v);
                setProblem(null);
            }}
            onKeyDown={(e) => {
                if (e.key === 'Enter') {
                    e.preventDefault();
                    void take();
                }
            }}
        />
    );
}
