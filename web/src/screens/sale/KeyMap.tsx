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
            {SALE_KEY_MAP.map((group) => (
                <section key={group.title} class="keymap__group" aria-label={group.title}>
                    <h3>{group.title}</h3>
                    {/* Read down the first column, then the second. */}
                    <dl class="keymap" style={{ gridTemplateRows: `repeat(${Math.ceil(group.keys.length / 2)}, auto)` }}>
                        {group.keys.map((k, i) => (
                            <div key={i} class="keymap__row">
                                <dt>
                                    <kbd>{keyLabel(k.key)}</kbd>
                                </dt>
                                <dd>{k.does}</dd>
                            </div>
                        ))}
                    </dl>
                </section>
            ))}
        </Dialog>
    );
}
