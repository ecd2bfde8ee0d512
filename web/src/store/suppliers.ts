// The store's suppliers and their accounts.

import { partyRoutes, type SaveSupplier, type SupplierRow } from './parties';

export const {
    list: listSuppliers,
    save: saveSupplier,
    retire: retireSupplier,
    statement: supplierStatement,
    pay: paySupplierAccount,
} = partyRoutes<SupplierRow, SaveSupplier>('suppliers');
