// Whether the running netplay suite got its private network namespace (see netns_main.cpp).
#pragma once

bool vnet_test_private_namespace(void);
