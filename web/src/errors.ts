// The text a failure shows: a StoreError's or CommandError's message is the store's or the till's
// own words; anything else thrown is shown as it reads.
export function errorText(error: unknown): string {
    return error instanceof Error ? error.message : String(error);
}
