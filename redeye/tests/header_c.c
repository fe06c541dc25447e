/* The public header compiles as plain C; the program answers 0 when the records have
 * the sizes the header states. */
#include "redeye/redeye.h"

int main(void) {
  return (sizeof(RE_IMAGE_DESC) == 96 && sizeof(RE_IMAGE_REF) == 16 && sizeof(tagRE_LIST) == 16 &&
          sizeof(RE_REGION) == 80)
             ? 0
             : 1;
}
