#include "deskutils/NoneCopyable.h"

namespace KT {
namespace Utility {

NoneCopyable::~NoneCopyable() = default;

}  // namespace Utility
}  // namespace KT
