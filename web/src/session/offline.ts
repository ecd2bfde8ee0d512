import { signal } from '@preact/signals';

// The store server did not answer at the start; the till goes on from what it kept.
export const offline = signal(false);
