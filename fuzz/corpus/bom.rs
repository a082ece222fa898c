fn bom() {}
