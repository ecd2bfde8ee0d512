// Customers at the till: found by name, phone or code, one's account (balance and credit limit)
// shown, and a new one created for the bill at hand by whoever may sell.

import { useEffect, useState } from 'preact/hooks';
import { go } from '../../router';
import { can, session } from '../../session/session';
import type { CustomerRow } from '../../store/parties';
import { Button } from '../../ui/Button';
import { TillScreen } from '../../section/TillScreen';
import { NewCustomerForm } from './New';
import { AccountFigures, CustomerSearch, useAccount } from './parts';

type Chosen = Pick<CustomerRow, 'id' | 'code' | 'name'> & { phone?: string | null };

export function TillCustomersScreen() {
    const s = session.value;
    const [chosen, setChosen] = useState<Chosen | null>(null);
    const [creating, setCreating] = useState(false);
    const [created, setCreated] = useState(0);
    // Each choice reads the account again: what it owes may have moved since the last look.
    const [looks, setLooks] = useState(0);
    const choose = (c: Chosen) => {
        setChosen(c);
        setLooks((n) => n + 1);
    };
    useEffect(() => {
        if (!session.value) go('sign-in');
    }, []);
    const account = useAccount(chosen?.id ?? null, looks);
    if (!s) return null;
    return (
        <TillScreen name="customers" title="Customers">
            {creating ? (
                <NewCustomerForm
                    onCancel={() => setCreating(false)}
                    onCreated={(c) => {
                        setCreating(false);
                        setCreated(created + 1);
                        choose(c);
                    }}
                />
            ) : (
                <>
                    <CustomerSearch label="Find customer" onChoose={choose} refreshKey={created} />
                    {can('sell') && <Button onClick={() => setCreating(true)}>New customer</Button>}
                </>
            )}
            {chosen && !creating && (
                <section aria-label="Customer">
                    <h2>
                        {chosen.name} ({chosen.code})
                    </h2>
                    {chosen.phone && <p>{chosen.phone}</p>}
                    <AccountFigures read={account} />
                </section>
            )}
        </TillScreen>
    );
}
