// Digits on screen for a PIN, for a till without a keyboard at hand. Each press changes the PIN
// field it serves; the field itself still takes typed digits.

import { Button } from './Button';

export interface PinPadProps {
    value: string;
    onChange: (value: string) => void;
    disabled?: boolean;
    maxLength?: number;
}

const DIGITS = ['1', '2', '3', '4', '5', '6', '7', '8', '9'];

export function PinPad({ value, onChange, disabled, maxLength = 6 }: PinPadProps) {
    const press = (digit: string) => {
        if (value.length < maxLength) onChange(value + digit);
    };
    return (
        <div class="pinpad" role="group" aria-label="Digits">
            {DIGITS.map((d) => (
                <Button key={d} onClick={() => press(d)} disabled={disabled}>
                    {d}
                </Button>
            ))}
            <Button kind="quiet" onClick={() => onChange('')} disabled={disabled}>
                Clear
            </Button>
            <Button onClick={() => press('0')} disabled={disabled}>
                0
            </Button>
            <Button kind="quiet" onClick={() => onChange(value.slice(0, -1))} disabled={disabled} label="Delete the last digit">
                ⌫
            </Button>
        </div>
    );
}
