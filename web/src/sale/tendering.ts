// The pay dialog's draft: the tenders added so far and the one being typed. Every Pay starts from
// an empty draft, so nothing of the last customer's payment (a card's reference or last digits,
// the customer on account) is offered to the next one. The dialog shows it; this module decides
// what a key or a choice does to it.

import type { TenderMethod } from '../pricing/bill';
import type { Customer, TenderDraft } from './checkout';

export interface Tendering {
    added: TenderDraft[];
    method: TenderMethod;
    // The amount typed, null while the field is empty; `amountProblem` is set while its text is
    // there but is no amount, so that an unreadable text is never taken for an empty field.
    amount: bigint | null;
    amountProblem: string | null;
    reference: string;
    lastDigits: string;
    customer: Customer | null;
}

export function freshTendering(): Tendering {
    return { added: [], method: 'cash', amount: null, amountProblem: null, reference: '', lastDigits: '', customer: null };
}

// A method chosen: its amount field starts with what is still due, except cash at the start of a
// payment, whose field stays empty (Enter on it is the exact sum). A card's or customer's details
// belong to the tender being typed and go with a change of method.
export function chooseMethod(t: Tendering, method: TenderMethod, due: bigint): Tendering {
    const prefill = method !== 'cash' || t.added.length > 0;
    return {
        ...t,
        method,
        amount: prefill && due > 0n ? due : null,
        amountProblem: null,
        reference: '',
        lastDigits: '',
        customer: method === 'account' ? t.customer : null,
    };
}

// The tender being typed, or null when there is none yet. Cash with an empty field is the exact
// sum still due: a cashier handed the exact money presses Enter.
export function typedTender(t: Tendering, due: bigint): TenderDraft | null {
    if (t.amountProblem !== null) return null;
    const amount = t.amount ?? (t.method === 'cash' && due > 0n ? due : null);
    if (amount === null || amount <= 0n) return null;
    const d: TenderDraft = { method: t.method, offered_minor: amount };
    if (t.method === 'card') {
        if (t.reference.trim()) d.reference = t.reference;
        if (t.lastDigits) d.lastDigits = t.lastDigits;
    }
    if (t.method === 'account' && t.customer) d.customer = t.customer;
    return d;
}

// Every tender of the payment as it stands: those added and the one being typed.
export function allTenders(t: Tendering, due: bigint): TenderDraft[] {
    const typed = typedTender(t, due);
    return typed ? [...t.added, typed] : t.added;
}

// "Add another tender": the typed one joins the list and the field takes what is then still due,
// so a split payment is typed as the second part only.
export function addTyped(t: Tendering, due: bigint, dueAfter: (added: readonly TenderDraft[]) => bigint): Tendering {
    const typed = typedTender(t, due);
    if (!typed) return t;
    const added = [...t.added, typed];
    const left = dueAfter(added);
    return { ...t, added, amount: left > 0n ? left : null, amountProblem: null, reference: '', lastDigits: '', customer: t.method === 'account' ? t.customer : null };
}

export function removeTender(t: Tendering, index: number): Tendering {
    return { ...t, added: t.added.filter((_, i) => i !== index) };
}
