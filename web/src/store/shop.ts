// The store's own settings as its routes answer them: lanes and document numbering (the
// business profile's types are the bootstrap's, store/bootstrap.ts).

export interface Lane {
    code: string;
    name: string;
    active: boolean;
}

export interface LaneList {
    lanes: Lane[];
    active: number;
}

export interface InvoiceFormat {
    prefix: string;
    digits: number;
    custom_prefix: boolean;
}

export type DocumentType = 'purchase' | 'purchase_return' | 'expense' | 'income';

export interface DocumentFormat {
    document_type: DocumentType;
    prefix: string;
    pad: number;
    custom: boolean;
    next: number;
    preview: string;
}

export interface TillSeries {
    till_code: string;
    till_name: string;
    fiscal_year: string;
    next_sequence: number;
    preview: string;
}

export interface NumberingSettings {
    store_code: string;
    invoice: InvoiceFormat;
    formats: DocumentFormat[];
    series: TillSeries[];
}
