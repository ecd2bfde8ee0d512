// What the customer and supplier pages share: the list's query, the optional texts of a record
// (which the store keeps as null when they are blank), and the buttons of a kept record: its
// account, retiring it or bringing it back, closing the form.

import { go } from '../../router';
import { Button } from '../../ui/Button';
import { DangerButton } from '../../ui/DangerButton';
import { act } from '../../ui/load';
import type { Shop } from '../../section/shop';
import { retireCustomer } from '../../store/customers';
import { retireSupplier } from '../../store/suppliers';

export function blankToNull(text: string): string | null {
    return text.trim() === '' ? null : text;
}

export function RetiredTag(props: { active: boolean }) {
    return props.active ? null : <span class="tag tag--muted">Retired</span>;
}

interface Party {
    id: string;
    name: string;
    active: boolean;
}

export function PartyActions(props: {
    shop: Shop;
    party: Party | null;
    // "customer", "supplier": the words of the buttons, the route of the retire toggle and the
    // screen of the account.
    kind: 'customer' | 'supplier';
    // What retiring keeps.
    keeps: string;
    onDone: () => void;
    onCancel: () => void;
}) {
    const { shop, party, kind } = props;
    const toggle = async () => {
        if (!party) return;
        const retire = kind === 'customer' ? retireCustomer : retireSupplier;
        const ok = await act(async () => {
            const r = await retire(shop, party.id);
            return r.active ? `${party.name} is back` : `${party.name} is retired`;
        });
        if (ok) props.onDone();
    };
    return (
        <>
            {party && <Button onClick={() => go(`${kind}-account`, { id: party.id })}>Statement</Button>}
            {party &&
                (party.active ? (
                    <DangerButton
                        question={{
                            title: `Retire ${kind}`,
                            message: `${party.name} leaves the lists. ${props.keeps} stay, and the ${kind} can be brought back.`,
                            confirmLabel: `Retire ${kind}`,
                        }}
                        onConfirmed={toggle}
                    >
                        Retire {kind}
                    </DangerButton>
                ) : (
                    <Button onClick={() => void toggle()}>Bring {kind} back</Button>
                ))}
            <Button kind="quiet" onClick={props.onCancel}>
                Close
            </Button>
        </>
    );
}
