// Which field of the set-up form a refusal of the store is about, read from the store's own text
// (the store names no field): the text is shown on that field, as it came.

export type SetupField =
    | 'legal_name'
    | 'store_name'
    | 'store_code'
    | 'line1'
    | 'line2'
    | 'city'
    | 'postcode'
    | 'phone'
    | 'email'
    | 'username'
    | 'display_name'
    | 'password';

const RULES: [RegExp, SetupField][] = [
    [/^the registered company name /, 'legal_name'],
    [/^the store code /, 'store_code'],
    [/ is not an email address$/, 'email'],
    [/^the owner needs a name$/, 'display_name'],
    [/^(a username |username .+ is already in use$)/, 'username'],
    [/^(a PIN |that PIN |a password |credential error: )/, 'password'],
];

// Null: a refusal of the whole form, shown above it.
export function fieldOfRefusal(message: string): SetupField | null {
    for (const [pattern, field] of RULES) if (pattern.test(message)) return field;
    return null;
}
