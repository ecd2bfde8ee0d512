// The notice area: short messages that come and go, and banners that stay until dismissed or
// withdrawn by whoever raised them (one banner per key).

import { signal } from '@preact/signals';

export type NoticeKind = 'info' | 'success' | 'warning' | 'error';

export interface Notice {
    id: number;
    kind: NoticeKind;
    text: string;
    key?: string; // banners: one per key
}

export const notices = signal<Notice[]>([]);
let next = 0;

export function dismiss(id: number): void {
    notices.value = notices.value.filter((n) => n.id !== id);
}

// A message that goes by itself after a while (errors stay until dismissed).
export function notify(text: string, kind: NoticeKind = 'info', ms = 6000): number {
    const id = ++next;
    notices.value = [...notices.value, { id, kind, text }];
    if (kind !== 'error') setTimeout(() => dismiss(id), ms);
    return id;
}

// A banner that stays; raising it again under the same key replaces its text.
export function banner(key: string, text: string, kind: NoticeKind = 'warning'): void {
    const others = notices.value.filter((n) => n.key !== key);
    notices.value = [...others, { id: ++next, kind, text, key }];
}

export function withdraw(key: string): void {
    notices.value = notices.value.filter((n) => n.key !== key);
}

export function NoticeArea() {
    const list = notices.value;
    return (
        <section class="notices" aria-label="Notices">
            {list.map((n) => (
                <div
                    key={n.id}
                    class={`notice notice--${n.kind}`}
                    role={n.kind === 'error' || n.kind === 'warning' ? 'alert' : 'status'}
                >
                    <span class="notice__text">{n.text}</span>
                    <button type="button" class="notice__close" aria-label="Dismiss" onClick={() => dismiss(n.id)}>
                        ×
                    </button>
                </div>
            ))}
        </section>
    );
}
