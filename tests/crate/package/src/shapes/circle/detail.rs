named_const!(radius = 5);
