/*
 * Keeps the photos texts as one resource of "key = text" lines and looks them up through the
 * process-wide localisation manager. The first call to photos_text initialises the manager with
 * kPhotosLocale and adds the resource. std::call_once makes every lookup, including lookups from
 * racing threads, wait until that registration has run.
 */
#include "apps/photos/src/localisation.h"

#include <mutex>

#include "runtime/ui/i18n.h"
#include "runtime/util/log.h"

namespace quern::photos {

// The adjacent literals join into one string, and each entry ends in its own "\n". Dropping a line
// feed would run two entries together on one line.
const std::string_view kPhotosResource =
    "photos-open = Open\n"
    "photos-library = Library\n"
    "photos-timeline = Timeline\n"
    "photos-open-timeline = Open timeline\n"
    "photos-open-timeline-month = Open month in timeline\n"
    "photos-open-timeline-day = Open day in timeline\n"
    "photos-timeline-description = Browse the shared library in chronological order.\n"
    "photos-timeline-month-description = Jump to this recorded capture month in the timeline.\n"
    "photos-timeline-day-description = Jump to this recorded capture day in the timeline.\n"
    "photos-photographs = photographs\n"
    "photos-library-empty-title = Your library is empty\n"
    "photos-library-empty-body = Import a photograph to start a shared library.\n"
    "photos-open-title = Open a photograph\n"
    "photos-filter-images = Images\n"
    "photos-rotate-left = Rotate left\n"
    "photos-rotate-right = Rotate right\n"
    "photos-crop = Crop to view\n"
    "photos-reset = Reset\n"
    "photos-copy = Copy\n"
    "photos-share = Share\n"
    "photos-save = Save\n"
    "photos-more = More\n"
    "photos-edited = edited\n"
    "photos-copied = Copied to the clipboard\n"
    "photos-copy-failed = Could not reach the clipboard\n"
    "photos-share-copied = Shareable photo reference copied to the clipboard\n"
    "photos-share-failed = No portable photograph reference is available\n"
    "photos-saved = Saved to\n"
    "photos-save-failed = Could not save\n"
    "photos-open-failed = That file is not an image this app can read\n"
    "photos-crop-noop = Zoom in first — cropping to the whole photograph would change nothing\n"
    "photos-empty-title = No photograph open\n"
    "photos-empty-body = Open an image to view and adjust it.\n"
    "photos-loading-title = Waiting for photograph\n"
    "photos-loading-body = The shared image is arriving.\n"
    "photos-error-title = Could not load photograph\n"
    "photos-error-body = Open another image to continue.\n"
    "photos-app = Photos\n"
    "photos-tools = Photo tools\n"
    "photos-image = Photograph\n"
    "photos-image-help = Scroll to zoom and drag to pan the photograph.\n"
    "photos-shared-details = Shared details\n"
    "photos-no-shared-context = No capture time or place has been shared\n"
    "photos-description = Description\n"
    "photos-captured = Captured\n"
    "photos-place = Place\n"
    "photos-people = People\n"
    "photos-tags = Tags\n"
    "photos-folder = Folder\n";

std::string photos_text(std::string_view key) {
  // The flag is function-local, so registration happens on first use, and its completion is shared
  // by every caller in the process.
  static std::once_flag registered;
  ui::i18n::I18nManager& manager = ui::i18n::I18nManager::global();
  std::call_once(registered, [&manager] {
    manager.init(kPhotosLocale);
    // A failed registration is only logged. The lambda returns normally, so call_once counts as
    // done and never retries. Later lookups then run without the resource.
    if (auto added = manager.add_resource(kPhotosLocale, kPhotosResource); !added) {
      log::warn("quern_photos", "the photos texts were not registered", {{"error", added.error().to_string()}});
    }
  });
  // The lookup runs outside call_once, so after the first call each lookup goes straight to the
  // manager.
  return manager.lookup(key);
}

}  // namespace quern::photos
