let next = 0;

// An id unique in the page, for tying a label or a message to its control.
export function uniqueId(prefix: string): string {
    return `${prefix}-${++next}`;
}
