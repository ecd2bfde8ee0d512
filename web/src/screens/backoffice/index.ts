// The back office's screens, by name (the router's table takes them as they are).

import type { Screen } from '..';
import { CategoriesScreen } from './Categories';
import { BackOfficeScreen } from './Frame';
import { ImportScreen } from './Import';
import { ItemScreen } from './Item';
import { ItemsScreen } from './Items';
import { PromotionsScreen } from './Promotions';
import { ReorderScreen } from './Reorder';
import { ShrinkageScreen } from './Shrinkage';
import { StockScreen } from './Stock';
import { StockBatchScreen } from './StockBatch';
import { StockItemScreen } from './StockItem';
import { StocktakeScreen } from './Stocktake';
import { TaxClassesScreen } from './TaxClasses';
import { CustomerAccountScreen, CustomersScreen } from '../parties/Customers';
import { SupplierAccountScreen, SuppliersScreen } from '../parties/Suppliers';
import { PurchaseScreen } from '../purchases/Purchase';
import { PurchaseNewScreen } from '../purchases/PurchaseNew';
import { PurchasesScreen } from '../purchases/Purchases';
import { LedgerScreen } from '../ledger/Ledger';
import { AuditScreen } from '../people/Audit';
import { UsersScreen } from '../people/Users';
import { LanesScreen } from '../shop/Lanes';
import { NumberingScreen } from '../shop/Numbering';
import { ProfileScreen } from '../shop/Profile';

export const BACK_OFFICE_SCREENS: Record<string, Screen> = {
    backoffice: BackOfficeScreen,
    items: ItemsScreen,
    item: ItemScreen,
    categories: CategoriesScreen,
    'tax-classes': TaxClassesScreen,
    promotions: PromotionsScreen,
    import: ImportScreen,
    stock: StockScreen,
    'stock-item': StockItemScreen,
    'stock-batch': StockBatchScreen,
    stocktake: StocktakeScreen,
    reorder: ReorderScreen,
    shrinkage: ShrinkageScreen,
    customers: CustomersScreen,
    'customer-account': CustomerAccountScreen,
    suppliers: SuppliersScreen,
    'supplier-account': SupplierAccountScreen,
    purchases: PurchasesScreen,
    'purchase-new': PurchaseNewScreen,
    purchase: PurchaseScreen,
    ledger: LedgerScreen,
    users: UsersScreen,
    'store-settings': ProfileScreen,
    lanes: LanesScreen,
    numbering: NumberingScreen,
    audit: AuditScreen,
};
