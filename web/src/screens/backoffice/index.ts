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
};
