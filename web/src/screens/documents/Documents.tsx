// The store's recent documents: kind, number, time, total, fiscal state with the authority's
// reference or the failure's reason; one opened shows whole, with its QR code, to fiscalise again
// or reprint.

import { useEffect, useState } from 'preact/hooks';
import { go } from '../../router';
import { api } from '../../session/connection';
import { currency } from '../../catalogue/catalogue';
import { session } from '../../session/session';
import { listDocuments, type DocumentListing } from '../../store/documents';
import { Problem, useAction } from '../../ui/action';
import { Button } from '../../ui/Button';
import { TillScreen } from '../../section/TillScreen';
import { Field } from '../../ui/Field';
import { formatMoney } from '../../ui/money';
import { documentTitle, localWhen } from '../../receipt/receipt';
import { DocumentDetail } from './Detail';

function fiscalText(d: DocumentListing): string {
    if (d.fiscal_state === null) return 'not queued';
    return d.held_by_authority ? `${d.fiscal_state}, held by the authority` : d.fiscal_state;
}

export function DocumentsScreen() {
    const s = session.value;
    const [filter, setFilter] = useState('');
    const [rows, setRows] = useState<DocumentListing[] | null>(null);
    const [open, setOpen] = useState<string | null>(null);
    const { problem, run } = useAction();
    const load = () =>
        run(async () => {
            const client = api.value;
            const who = session.value;
            if (!client || !who) return;
            setRows(await listDocuments(client, who.storeCode, filter));
        });
    useEffect(() => {
        if (!session.value) return go('sign-in');
        void load();
    }, []);
    if (!s) return null;
    const cur = currency.value ?? 'MUR';
    const chosen = rows?.find((d) => d.number === open) ?? null;
    return (
        <TillScreen name="documents" title="Documents">
            <Field
                label="Find document"
                value={filter}
                onInput={setFilter}
                mono
                hint="part of its number"
                onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                        e.preventDefault();
                        void load();
                    }
                }}
            />
            <Problem text={problem} />
            <table class="lines" aria-label="Documents">
                <thead>
                    <tr>
                        <th>Kind</th>
                        <th>Number</th>
                        <th>Time</th>
                        <th>Total</th>
                        <th>Fiscal state</th>
                        <th>Authority reference</th>
                        <th>Failure reason</th>
                    </tr>
                </thead>
                <tbody>
                    {(rows ?? []).map((d) => (
                        <tr key={d.number} aria-selected={d.number === open}>
                            <td>{documentTitle(d.kind)}</td>
                            <td>
                                <Button kind="quiet" onClick={() => setOpen(d.number)}>
                                    {d.number}
                                </Button>
                            </td>
                            <td>{localWhen(d.issued_at, true)}</td>
                            <td class="mono">{formatMoney(d.gross_minor, cur)}</td>
                            <td>{fiscalText(d)}</td>
                            <td class="mono">{d.authority_ref ?? ''}</td>
                            <td>{d.failure_reason ?? ''}</td>
                        </tr>
                    ))}
                </tbody>
            </table>
            {rows && rows.length === 0 && <p class="note">No documents yet.</p>}
            {chosen && <DocumentDetail number={chosen.number} fiscalState={chosen.fiscal_state} onChanged={() => void load()} />}
        </TillScreen>
    );
}
