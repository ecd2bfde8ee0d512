// One item's line of a sheet (a batch of movements, a purchase): the item, its fields, the button
// that takes it off the sheet, and the store's refusal of that item.

import type { ComponentChildren } from 'preact';
import { Button } from '../ui/Button';

export function SheetLine(props: { sku: string; name: string; refused?: string | null; onRemove: () => void; children: ComponentChildren }) {
    return (
        <fieldset class="sheet__line" aria-label={`${props.sku} ${props.name}`}>
            <legend>
                <span class="mono">{props.sku}</span> {props.name}
            </legend>
            {props.children}
            <Button kind="quiet" onClick={props.onRemove} label={`Remove ${props.sku}`}>
                Remove
            </Button>
            {props.refused && (
                <p class="field__error" role="alert">
                    {props.refused}
                </p>
            )}
        </fieldset>
    );
}
