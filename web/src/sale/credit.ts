// A sale on account against the customer's credit limit, as the cashier is told of it: a warning
// before the bill is sent, from the balance the till last read and this bill's amount on account,
// and the store's refusal in its own words with its figures written as money. The store alone
// decides: its balance may have moved since the till read it.

import { formatMoney, parseMoney } from '../ui/money';

function owes(name: string, owed: bigint, limit: bigint, currency: string): string {
    return `${name} would owe ${currency} ${formatMoney(owed, currency)} against a limit of ${currency} ${formatMoney(limit, currency)}`;
}

// The warning, or null while the bill keeps the customer within the limit.
export function creditWarning(
    name: string,
    balanceMinor: bigint,
    limitMinor: bigint,
    onAccountMinor: bigint,
    currency: string,
): string | null {
    if (onAccountMinor <= 0n) return null;
    const owed = balanceMinor + onAccountMinor;
    return owed > limitMinor ? `${owes(name, owed, limitMinor, currency)}: the store will refuse this bill` : null;
}

// The store's credit refusal ("{name} would owe {owed} against a limit of {limit}", its amounts as
// bare units and cents) with the amounts as the till writes money; any other text as it came.
export function refusalInMoney(message: string, currency: string): string {
    const m = /^(.*) would owe (\d+\.\d{2}) against a limit of (\d+\.\d{2})$/s.exec(message);
    if (!m) return message;
    const owed = parseMoney(m[2]!, currency);
    const limit = parseMoney(m[3]!, currency);
    if (!owed.ok || !limit.ok) return message;
    return owes(m[1]!, owed.value, limit.value, currency);
}
