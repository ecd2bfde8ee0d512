// A PIN or a password for an account. The store tells one from the other by its text (digits
// only is a PIN) and applies that one's rules; the form asks which the person means, so that a
// PIN typed with a letter, or a password of digits only, is said at once, not judged by the
// other rule.

import type { RefusalRules } from '../../ui/Form';

export type SecretKind = 'pin' | 'password';

export const SECRET_KINDS = [
    { value: 'pin', label: 'PIN' },
    { value: 'password', label: 'Password' },
];

export function secretLabel(kind: SecretKind): string {
    return kind === 'pin' ? 'PIN' : 'Password';
}

export function secretProblem(kind: SecretKind, secret: string): string | null {
    if (secret === '') return kind === 'pin' ? 'enter the PIN' : 'enter the password';
    const digits = /^[0-9]+$/.test(secret);
    if (kind === 'pin' && !digits) return 'a PIN is digits only — or choose a password';
    if (kind === 'password' && digits) return 'a password of digits only is a PIN — add a letter, or choose a PIN';
    return null;
}

// The store's texts for a PIN or a password that breaks its rule.
export const SECRET_REFUSALS: RefusalRules = [[/^a PIN must be|^that PIN is too easy|^a password must be|^a password cannot|^credential error/, 'secret']];
