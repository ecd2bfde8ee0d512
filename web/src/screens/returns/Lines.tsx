// The lines of the bill being taken back: what was sold, what is left to return, and per line the
// quantity coming back (at most what is left) and what becomes of it.

import { DISPOSITIONS, type Disposition } from '../../returns/credit';
import type { ReturnableLine } from '../../store/documents';
import { Field, SelectField } from '../../ui/Field';
import { formatMoney, formatQuantity } from '../../ui/money';

export interface LineChoice {
    qty: string; // as typed
    disposition: Disposition;
}

export function ReturnLines(props: {
    lines: readonly ReturnableLine[];
    currency: string;
    left: (line: ReturnableLine) => bigint;
    choices: Readonly<Record<number, LineChoice>>;
    onChoice: (lineNo: number, choice: LineChoice) => void;
}) {
    return (
        <table class="lines" aria-label="Returnable lines">
            <thead>
                <tr>
                    <th>Item</th>
                    <th>Sold</th>
                    <th>Left to return</th>
                    <th>Line total</th>
                    <th>Coming back</th>
                </tr>
            </thead>
            <tbody>
                {props.lines.map((line) => {
                    const choice = props.choices[line.line_no] ?? { qty: '', disposition: 'restock' as Disposition };
                    const name = `line ${line.line_no}: ${line.description}`;
                    const left = props.left(line);
                    return (
                        <tr key={line.line_no}>
                            <td>{line.description}</td>
                            <td class="mono">{formatQuantity(line.qty_milli)}</td>
                            <td class="mono" aria-label={`Left to return, ${name}`}>
                                {formatQuantity(left)}
                            </td>
                            <td class="mono">{formatMoney(line.gross_minor, props.currency)}</td>
                            <td>
                                <Field
                                    label={`Return quantity, ${name}`}
                                    value={choice.qty}
                                    inputMode="decimal"
                                    mono
                                    disabled={left === 0n}
                                    onInput={(qty) => props.onChoice(line.line_no, { ...choice, qty })}
                                />
                                <SelectField
                                    label={`Disposition, ${name}`}
                                    value={choice.disposition}
                                    choices={DISPOSITIONS}
                                    onChange={(disposition) => props.onChoice(line.line_no, { ...choice, disposition })}
                                />
                            </td>
                        </tr>
                    );
                })}
            </tbody>
        </table>
    );
}
