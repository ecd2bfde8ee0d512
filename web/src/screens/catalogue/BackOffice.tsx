import { backOfficePages } from '../../section/shop';
import { BackOfficeFrame } from '../../section/Frame';

// The back office's own start: its pages, for the one the person came for.
export function BackOfficeScreen() {
    const pages = backOfficePages();
    return (
        <BackOfficeFrame title="Back office" page="backoffice">
            {() =>
                pages.length === 0 ? (
                    <p class="note">Nothing in the back office is open to this account's role.</p>
                ) : (
                    <p class="note">Choose a page above.</p>
                )
            }
        </BackOfficeFrame>
    );
}
