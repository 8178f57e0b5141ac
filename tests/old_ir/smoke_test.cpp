extern "C" {
#include <libvex.h>
#include <libvex_guest_x86.h>
}
#include <bfd.h>
#include <dis-asm.h>
#include <gtest/gtest.h>
#include "subprocess.h"
TEST(Smoke, Links) {
  // BFD has to be initialised before its other calls.
  bfd_init();
  bfd* abfd = bfd_openr(zimro_test::fixture("hello").c_str(), "i686-pc-linux-gnu");
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(bfd_check_format(abfd, bfd_object));
  bfd* arm = bfd_openr(zimro_test::fixture("arm_basic").c_str(), "i686-pc-linux-gnu");
  ASSERT_TRUE(bfd_check_format(arm, bfd_object));
  // Both files are opened under the same i686 target name, yet this one must report ARM.
  EXPECT_EQ(bfd_get_arch(arm), bfd_arch_arm);
  VexControl vc; LibVEX_default_VexControl(&vc);
  // Zero means the guest state fills whole 16-byte units.
  EXPECT_EQ(sizeof(VexGuestX86State) % 16, 0u);
  auto r = zimro_test::run_program({"/bin/echo", "hi"});
  EXPECT_EQ(r.out, "hi\n");
}
