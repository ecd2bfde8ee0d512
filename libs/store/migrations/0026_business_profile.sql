-- store: contact texts, tagline, receipt footer lines and the logo of the business profile
ALTER TABLE store
    ADD COLUMN phone TEXT NOT NULL DEFAULT '',
    ADD COLUMN email TEXT NOT NULL DEFAULT '',
    ADD COLUMN website TEXT NOT NULL DEFAULT '',
    ADD COLUMN tagline TEXT NOT NULL DEFAULT '',
    ADD COLUMN receipt_footer TEXT[] NOT NULL DEFAULT ARRAY['Merci de votre visite', 'Thank you for shopping with us'],
    ADD COLUMN logo BYTEA,
    ADD COLUMN logo_mime TEXT CHECK (logo_mime IS NULL OR logo_mime IN ('image/png', 'image/jpeg')),
    ADD COLUMN logo_updated_at TIMESTAMPTZ;

-- store: a picture is never kept without its type, nor a type without a picture
ALTER TABLE store ADD CONSTRAINT store_logo_complete CHECK ((logo IS NULL) = (logo_mime IS NULL));
