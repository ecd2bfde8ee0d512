// The ledger's kinds of movement and its quantities, in words.

import { formatQuantity } from '../ui/money';

export const KIND_TEXT: Record<string, string> = {
    goods_receipt: 'Goods in',
    purchase_return: 'Returned to supplier',
    sale: 'Sale',
    customer_return_restock: 'Customer return, restocked',
    customer_return_damaged: 'Customer return, damaged',
    damage: 'Damage',
    expiry: 'Expiry',
    theft: 'Theft',
    internal_use: 'Internal use',
    sample: 'Sample',
    transfer_out: 'Transfer out',
    transfer_in: 'Transfer in',
    stocktake_adjustment: 'Stocktake adjustment',
};

export function kindText(kind: string): string {
    return KIND_TEXT[kind] ?? kind;
}

// "1.5 kilogram", "-3 each"
export function quantityText(milli: bigint, uom: string): string {
    return `${formatQuantity(milli)} ${uom}`;
}

// A change of stock with its sign: "+2", "-0.5", "0".
export function deltaText(milli: bigint): string {
    return milli > 0n ? `+${formatQuantity(milli)}` : formatQuantity(milli);
}
