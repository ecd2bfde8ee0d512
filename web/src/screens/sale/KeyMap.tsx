// The counter's keys (F1): every key of the sale and the pay dialog with what it does, over the
// screen until Esc or Close.

import { keyLabel, SALE_KEY_MAP } from '../../keys';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';

export function KeyMap(props: { open: boolean; onClose: () => void }) {
    return (
        <Dialog
            title="Keys"
            open={props.open}
            onClose={props.onClose}
            wide
            actions={
                <Button kind="primary" onClick={props.onClose}>
                    Close
                </Button>
            }
        >
            <dl class="keymap" aria-label="Keys of the sale">
                {SALE_KEY_MAP.map((k, i) => (
                    <div key={i} class="keymap__row">
                        <dt>
                            <kbd>{keyLabel(k.key)}</kbd>
                        </dt>
                        <dd>{k.does}</dd>
                    </div>
                ))}
            </dl>
        </Dialog>
    );
}
