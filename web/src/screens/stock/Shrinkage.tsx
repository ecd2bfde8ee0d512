// Shrinkage: what the store has lost over its whole history, by kind of loss.

import { formatQuantity } from '../../ui/money';
import { listPage } from '../../section/ListPage';
import { kindText } from '../../section/stock_text';
import { loadShrinkage, type ShrinkageLine } from '../../store/stock';

export const ShrinkageScreen = listPage<ShrinkageLine>({
    title: 'Shrinkage',
    page: 'shrinkage',
    label: 'Shrinkage by kind',
    load: (shop, signal) => loadShrinkage(shop, signal),
    columns: () => [
        { header: 'Loss', width: '2fr', cell: (l) => kindText(l.kind) },
        { header: 'Movements', width: '9rem', align: 'end', cell: (l) => String(l.movements) },
        { header: 'Quantity', width: '10rem', align: 'end', cell: (l) => formatQuantity(l.qty_milli) },
    ],
    empty: 'The store has recorded no losses.',
    note: 'Every loss the store has recorded; quantities of items in different units are added as they stand.',
});
