// Register-field layer: the decoder's 198 named fields, each inside a pair of
// 16-bit registers (one per 32-bit slot), and the one-field driver functions.
#include "gpd_os.h"
#include "gpd_reg.h"
#include "gpd_regio.h"

extern "C" {

// Labels for the fields, indexed by the same field number as the three tables below, so adding or
// moving a field means changing all four tables at the same position. Entries are padded with
// spaces to 24 characters and have no terminating NUL. Printing one needs an explicit length,
// because a plain C string read would run on into the next entry.
const char gpd_reg_name[GPD_REG_FIELD_COUNT][24] = {
    {'r','e','g','_','g','i','f','_','g','o',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','a','c','t','_','c','h','k',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','b','s','a','d','d','r','_','g','o',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','s','t',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','g','o',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','b','l','k','_','g','o',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','i','f','_','l','t','b','l','_','s','i','z','e',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','i','f','_','l','o','c','a','l','_','t','b','l',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','i','f','_','d','o','n','e',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','o','f','i','f','o','_','a','b','o','r','t',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','f','i','f','o','_','f','u','l','l',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','f','i','f','o','_','e','m','p','t','y',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','s','a','d','r','_','f','u','l','l',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','f','i','f','o','_','d','i','f','f',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','t','p','o','s',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','t','b','l','_','s','i','z','e',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','i','f','_','s','t','a','t','e',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','p','i','t','c','h',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','i','w','i','d','t','h',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','i','h','e','i','g','h','t',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','b','s','t','a','r','t',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','b','e','n','d',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','i','s','t','a','r','t',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','s','p','a','r','e','1',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','b','o','f','f','s','e','t',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','o','f','i','f','o','_','s','t','a','t','e',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','o','i','_','h','s','t','a','r','t',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','o','i','_','v','s','t','a','r','t',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','o','i','_','w','i','d','t','h',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','o','i','_','h','e','i','g','h','t',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','o','i','_','e','n',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','d','e','f','a','u','l','t','_','a','l','p','h','a',' ',' ',' '},
    {'r','e','g','_','s','p','a','r','e','2','_','r','s','t','0',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','t','r','a','n','s','_','r',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','t','r','a','n','s','_','g',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','b','l','k','_','d','o','n','e',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','1',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','2',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','3',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','4',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','5',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','6',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','7',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','i','p','m','_','e','n',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','i','p','m','_','s','i','z','e',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','o','c','o','l','o','r',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','e','n',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','o','f','i','f','o','_','d','o','n','e',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','m','i','u','_','d','o','m','a','i','n','_','e','m','p','t','y',' ',' ',' ',' '},
    {'r','e','g','_','m','r','e','q','_','a','l','w','a','y','s','_','a','c','t','i','v','e',' ',' '},
    {'r','e','g','_','e','n','g','_','a','l','w','a','y','s','_','a','c','t','i','v','e',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','t','b','l','_','s','i','z','e',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','a','c','t','_','c','h','k',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','a',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','e','o','b',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','8',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','9',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','1','0',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','1','1',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','1','2',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','1','3',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','1','4',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','1','5',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','1',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','2',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','3',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','4',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','5',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','6',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','7',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','8',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','9',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','1','0',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','1','1',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','1','2',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','1','3',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','1','4',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','1','5',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','2',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','3',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','4',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','5',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','6',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','7',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','8',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','9',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','1','0',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','1','1',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','1','2',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','1','3',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','1','4',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','b','a','s','e','1','5',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','2',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','3',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','4',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','5',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','6',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','7',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','8',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','9',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','1','0',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','1','1',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','1','2',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','1','3',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','1','4',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','b','a','s','e','1','5',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','0','_','w','i','d','t','h',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','1','_','w','i','d','t','h',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','2','_','w','i','d','t','h',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','3','_','w','i','d','t','h',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','4','_','w','i','d','t','h',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','5','_','w','i','d','t','h',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','6','_','w','i','d','t','h',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','0','_','h','e','i','g','h','t',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','1','_','h','e','i','g','h','t',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','2','_','h','e','i','g','h','t',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','3','_','h','e','i','g','h','t',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','4','_','h','e','i','g','h','t',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','5','_','h','e','i','g','h','t',' ',' '},
    {'r','e','g','_','p','n','g','_','s','c','l','i','n','e','6','_','h','e','i','g','h','t',' ',' '},
    {'r','e','g','_','p','n','g','_','m','i','n','c','o','d','e','_','v','a','l','i','d',' ',' ',' '},
    {'r','e','g','_','p','n','g','2','_','m','i','n','c','o','d','e','_','v','a','l','i','d',' ',' '},
    {'r','e','g','_','g','p','d','_','o','n','l','y','_','d','e','c','o','m','_','e','n',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','o','n','e',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','c','o','l','o','r','_','t','y','p','e',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','i','n','t','e','r','l','a','c','e',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','s','p','a','r','e','6',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','c','o','m','p','r','e','s','s','_','t','y','p','e',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','c','o','l','o','r','_','d','e','p','t','h',' ',' ',' ',' ',' '},
    {'r','e','g','_','m','i','u','_','a','c','t','_','c','h','k',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','t','r','a','n','s','_','e','n',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','t','r','a','n','s','_','b',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','s','t','a','t','e',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','f','i','f','o','_','c','n','t',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','h','i','p','r','i',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','s','p','a','r','e','7',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','f','r','u','n','_','c','n','t',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','b','u','r','s','t','_','e','n',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','i','f','_','m','a','s','k',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','f','i','f','o','_','r','a','d','r',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','t','i','m','e','_','o','u','t',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','i','f','_','c','o','d','e','_','s','i','z','e','_','e','r','r',' ',' ',' '},
    {'r','e','g','_','g','i','f','_','e','r','r',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','p','g','e','n','d',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','m','i','u','6','4',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','2','m','i','_','a','d','r',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','w','a','i','t','_','l','a','s','t','_','d','o','n','e',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','m','i','u','_','w','a','i','t','_','c','y','c',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','f','i','x','e','d','_','p','r','i',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','l','a','s','t','_','d','o','n','e','_','m','d',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','e','a','d','_','d','a','t','a',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','o','_','r','e','a','d','_','g','p','d',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','c','b','u','f','_','b','a','s',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','z','b','u','f','_','b','a','s',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','l','z','_','p','s','r','a','m',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','b','s','t','_','p','s','r','a','m',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','l','i','t','_','p','s','r','a','m',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','f','l','t','_','p','s','r','a','m',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','l','m','e','m',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','c','m','e','m',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','o','m','e','m',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','i','m','e','m',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','d','c','0','_','c','m','e','m',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','d','c','1','_','c','m','e','m',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','s','t','k','_','p','s','r','a','m',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','d','m','a','1',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','d','m','a','0',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','c','m','d',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','d','a','t','a',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','c','c','_','c','m','e','m',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','c','c','_','d','m','e','m',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','c','c','_','r','d','m','e','m',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','c','c','_','w','d','m','e','m',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','z','c','_','c','m','e','m',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','z','c','_','d','m','e','m',' ',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','z','c','_','r','d','m','e','m',' ',' '},
    {'r','e','g','_','b','i','s','t','_','f','a','i','l','_','z','c','_','w','d','m','e','m',' ',' '},
    {'r','e','g','_','i','n','t','_','m','a','s','k',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','n','t','_','r','s','t',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','d','e','b','u','g','_','m','u','x',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','d','r','a','m','_','i','m','i',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','i','s','t','r','_','8','b',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','i','f','_','a','c','t','_','c','l','r',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','n','t','_','s','t','a','t','u','s',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','i','n','t','_','s','w','_','f','o','r','c','e',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','c','a','c','h','e','_','h','i','t','_','c','m','p',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','s','c','a','l','e','_','e','n',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','s','c','a','l','e','_','m','d',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','l','b','_','a','d','d','r',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','u','b','_','a','d','d','r',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','e','a','d','_','b','i','t','s',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','r','e','s','e','r','v','e','d','1',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','c','m','e','m','_','w','d',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','l','t','b','l','_','w','d',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','p','n','g','_','d','t','b','l','_','w','d',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','d','e','b','u','g','2','_','m','u','x',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','d','e','b','u','g',' ',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '},
    {'r','e','g','_','g','p','d','_','d','e','b','u','g','2',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '}};

// Number of the 16-bit register that holds each field's lowest bit, which for a field starting in
// the upper half is the second register of its pair. reg_gpd_pitch has 0x03 here and lowest bit
// 16, so its pair starts at 0x02. A pair may start at an odd number: reg_gpd_cmem_wd covers 0x67
// and 0x68.
const uint16_t gpd_reg_addr[GPD_REG_FIELD_COUNT] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x0F, 0x10, 0x12, 0x13, 0x14, 0x15, 0x15, 0x15, 0x16, 0x17, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x19, 0x19, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1D, 0x1E, 0x1E, 0x20, 0x20, 0x22, 0x22, 0x23, 0x23, 0x23, 0x23, 0x24, 0x24, 0x24, 0x25, 0x26, 0x26, 0x28, 0x28, 0x2A, 0x2A, 0x2C, 0x2C, 0x2D, 0x2E, 0x2E, 0x2F, 0x30, 0x30, 0x31, 0x32, 0x32, 0x33, 0x34, 0x34, 0x35, 0x35, 0x36, 0x36, 0x36, 0x36, 0x37, 0x37, 0x38, 0x38, 0x38, 0x38, 0x39, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x48, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4B, 0x4C, 0x4E, 0x4F, 0x4F, 0x50, 0x51, 0x51, 0x52, 0x53, 0x53, 0x53, 0x53, 0x53, 0x54, 0x55, 0x55, 0x55, 0x55, 0x56, 0x58, 0x5A, 0x5C, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x61, 0x61, 0x61, 0x61, 0x61, 0x62, 0x64, 0x66, 0x66, 0x67, 0x69, 0x6B, 0x6B, 0x6C, 0x6E};

// Highest bit of each field, inclusive, counted 0 to 31 across the whole pair and not within one
// register. A field may straddle the two halves: reg_ififo_diff runs from bit 15 to bit 19, taking
// the top bit of the first register and the low four of the second.
const uint8_t gpd_reg_msb[GPD_REG_FIELD_COUNT] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 19, 25, 31, 15, 30, 15, 31, 30, 30, 30, 31, 8, 31, 15, 15, 31, 15, 16, 24, 31, 15, 31, 0, 1, 3, 6, 10, 15, 21, 28, 0, 2, 5, 6, 7, 8, 9, 15, 24, 25, 30, 31, 7, 16, 26, 10, 22, 12, 26, 14, 15, 17, 20, 24, 29, 5, 12, 20, 29, 9, 20, 11, 24, 13, 28, 8, 17, 26, 8, 17, 26, 8, 17, 26, 8, 17, 26, 8, 17, 22, 27, 4, 9, 14, 19, 24, 29, 4, 9, 14, 19, 24, 29, 15, 31, 15, 31, 15, 31, 15, 31, 15, 31, 15, 31, 15, 31, 14, 29, 0, 1, 4, 5, 8, 10, 13, 14, 15, 31, 31, 23, 29, 31, 25, 26, 30, 25, 26, 27, 28, 30, 31, 25, 26, 28, 29, 30, 31, 31, 27, 27, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 4, 9, 12, 13, 14, 15, 20, 25, 27, 29, 31, 27, 27, 5, 15, 31, 17, 9, 12, 23, 31};

// Lowest bit of each field on the same 0 to 31 scale. It gives the shift for the value, and
// through pair_addr it also decides where the pair starts, so a wrong entry here can move the
// access to another register as well as to other bits.
const uint8_t gpd_reg_lsb[GPD_REG_FIELD_COUNT] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 20, 26, 0, 16, 0, 16, 0, 0, 0, 0, 0, 16, 0, 0, 16, 0, 16, 17, 25, 0, 16, 0, 1, 2, 4, 7, 11, 16, 22, 0, 1, 3, 6, 7, 8, 9, 10, 16, 25, 26, 31, 0, 8, 17, 0, 11, 0, 13, 0, 15, 16, 18, 21, 25, 0, 6, 13, 21, 0, 10, 0, 12, 0, 14, 0, 9, 18, 0, 9, 18, 0, 9, 18, 0, 9, 18, 0, 9, 18, 23, 0, 5, 10, 15, 20, 25, 0, 5, 10, 15, 20, 25, 0, 16, 0, 16, 0, 16, 0, 16, 0, 16, 0, 16, 0, 16, 0, 15, 0, 1, 2, 5, 6, 9, 11, 14, 15, 16, 0, 0, 24, 30, 0, 26, 27, 0, 26, 27, 28, 29, 31, 0, 26, 27, 29, 30, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 0, 5, 10, 13, 14, 15, 16, 21, 26, 29, 30, 0, 0, 0, 6, 0, 0, 0, 10, 0, 0};

// Start of the register block as a byte address. It must be set before any field access, as
// pair_addr adds it to each offset it computes.
uint32_t GPD_REG_BASE;
// Start of the bit port, which read_bits and show_bits address separately from the field
// registers. It too must be set before use.
uint32_t READBITBASE;
// Address of the buffer last given to drv_gpd_set_zbuf_bas, as KvOS_PA2KSEG0 returned it, kept so
// that software can reach the memory the block was pointed at.
uint32_t u32ZbufVA;
uint32_t u32CbufVA;
// Running count of port reads refused or timed out. A failed read returns 0, which is also a valid
// value, so a caller tells the two apart by comparing this count before and after. drv_gpd_Init
// leaves it alone, so compare against a snapshot and not against zero.
uint32_t gpd_port_errors;

// Width and height last written, replayed by set_nop_cmd.
static uint32_t s_iwidth;
// Both sizes are kept at full 32-bit width, as the caller passed them, and drv_gpd_Init sets them
// back to zero.
static uint32_t s_iheight;

// Set by the first port read that found no data; later reads fail at once
// until the block is reset, so a stream that has run out costs one wait.
static uint8_t s_port_dead;

// Builds the field's mask in its place within the 32-bit pair. For reg_gpd_pitch, bits 16 to 30,
// width is 14, so (1 << 15) - 1 = 0x7FFF is shifted up to 0x7FFF0000. An unknown field number
// gives 0.
uint32_t GPD_FieldMask(uint32_t field) {
  if (field >= GPD_REG_FIELD_COUNT) return 0;
  uint32_t lo = gpd_reg_lsb[field];
  // One less than the number of bits, since both ends are inclusive.
  uint32_t width = gpd_reg_msb[field] - lo;
  // A field of 32 bits would need a shift by 32, which is undefined for a 32-bit value, so the
  // full mask is returned directly.
  if (width >= 31) return 0xFFFFFFFFu;
  return ((1u << (width + 1)) - 1u) << lo;
}

// Turns a field number into the byte address of its pair's first slot. Registers lie 4 bytes
// apart, and lsb / 16 steps back by one register when the field starts in the upper half.
// reg_gpd_iheight has register 5 and lowest bit 16, so its address is base + 4 * (5 - 1) = base +
// 16. The callers check the field number first; this function does not.
static uint32_t pair_addr(uint32_t field) {
  return GPD_REG_BASE + 4u * (gpd_reg_addr[field] - gpd_reg_lsb[field] / 16u);
}

// Tells whether a value can be stored without losing bits. GPD_SET_U32REG drops the excess
// silently, so sizes taken from an image need this test first. The 15-bit reg_gpd_pitch accepts
// 32767 and refuses 32768. The value is 64 bits wide so that a large product is not cut before it
// is compared.
uint32_t GPD_FieldFits(uint32_t field, uint64_t value) {
  if (field >= GPD_REG_FIELD_COUNT) return 0;
  return value <= (GPD_FieldMask(field) >> gpd_reg_lsb[field]) ? 1u : 0u;
}

// Reads both slots of the pair, joins their low halves into one 32-bit word and extracts the
// field. An unknown field number reads as 0, which looks the same as a field holding 0.
uint32_t GPD_GET_U32REG(uint32_t field) {
  if (field >= GPD_REG_FIELD_COUNT) return 0;
  uint32_t a = pair_addr(field);
  // Only the low 16 bits of a slot carry register data. The mask drops the rest of the first slot,
  // and the shift by 16 pushes out the rest of the second.
  uint32_t value = (GPD_RegRead32(a) & 0xFFFFu) | (GPD_RegRead32(a + 4) << 16);
  return (value & GPD_FieldMask(field)) >> gpd_reg_lsb[field];
}

uint32_t GPD_GET_U32REG_dbg(uint32_t field) { return GPD_GET_U32REG(field); }

// Replaces one field by reading the pair, changing its bits and writing both slots back, so
// neighbouring fields keep the values just read. Two updates of the same pair must not interleave,
// or one undoes the other. The result is the old pair with this field cleared, neither the old
// field value nor the word written.
uint32_t GPD_SET_U32REG(uint32_t field, uint32_t value) {
  if (field >= GPD_REG_FIELD_COUNT) return 0;
  uint32_t a = pair_addr(field);
  uint32_t mask = GPD_FieldMask(field);
  uint32_t old = (GPD_RegRead32(a) & 0xFFFFu) | (GPD_RegRead32(a + 4) << 16);
  uint32_t cleared = old & ~mask;
  // Masking after the shift keeps an oversized value out of the neighbouring bits. Setting
  // reg_gpd_iheight to 480 gives 0x01E00000, while the lower half still holds the image width.
  uint32_t next = cleared | ((value << gpd_reg_lsb[field]) & mask);
  // Both slots are written even when the field lies in one of them, the lower slot first. For a
  // field filling the pair, such as reg_gpd_cmem_wd, the upper half therefore arrives last.
  GPD_RegWrite32(a, next & 0xFFFFu);
  GPD_RegWrite32(a + 4, next >> 16);
  return cleared;
}

// Inverts bit 0 of a field. The start bits are driven this way so that each request changes the
// register; writing 1 a second time would leave it as it was. The current state is read from the
// register, so no software copy has to be kept in step with a reset.
static void toggle(uint32_t field) { GPD_SET_U32REG(field, GPD_GET_U32REG(field) ^ 1u); }

// Waits, bounded, until the input FIFO holds data; 0 when it never did.
static int port_ready(void) {
  // A refused read is counted too. Code that takes its snapshot of gpd_port_errors after the port
  // has already failed, as drv_gpd_write_cmap may, still sees the count move.
  if (s_port_dead) {
    gpd_port_errors++;
    return 0;
  }
  // The first poll comes before any delay, so a FIFO that already holds data costs one register
  // read. An empty one costs GPD_PORT_WAIT_POLLS rounds of 10 microseconds, plus the reads.
  for (uint32_t i = 0; i < GPD_PORT_WAIT_POLLS; i++) {
    if (!GPD_GET_U32REG(reg_ififo_empty)) return 1;
    KvOS_DelayTaskUs(10);
  }
  gpd_port_errors++;
  s_port_dead = 1;
  return 0;
}

// Fetches n bits, 1 to 16, from the input. The count is part of the address: n = 8 selects slot
// 0x10 | 7 = 0x17, at byte offset 0x5C. A count outside the range returns 0 without touching the
// port and without being counted as an error; a port failure also returns 0 but is counted.
uint32_t read_bits(uint32_t n) {
  // The range test must come first: n - 1 has to fit in the low four bits of the slot number, or
  // the read would land in a different slot. It also spares a bad count the wait in port_ready.
  if (n < 1 || n > 16 || !port_ready()) return 0;
  return GPD_PortRead16(READBITBASE + 4u * (0x10u | (n - 1u)));
}

// Works like read_bits, with the same limits and failure handling, but through the group of slots
// starting at 0x20. For n = 8 that is slot 0x27, at byte offset 0x9C.
uint32_t show_bits(uint32_t n) {
  if (n < 1 || n > 16 || !port_ready()) return 0;
  return GPD_PortRead16(READBITBASE + 4u * (0x20u | (n - 1u)));
}

uint32_t hal_gpd_get_clkbase(void) { return 0x6600; }
uint32_t hal_gpd_get_clkoffset(void) { return 0xA0; }
uint32_t drv_gpd_get_clkbase(void) { return hal_gpd_get_clkbase(); }
uint32_t drv_gpd_get_clkoffset(void) { return hal_gpd_get_clkoffset(); }
uint32_t is_stb(void) { return 0; }

// Resets the block and the software state that goes with it. GPD_REG_BASE must be set beforehand.
// Clearing s_port_dead lets port reads wait for data again, and clearing the saved size makes
// set_nop_cmd write zeros until a new size is set. The error count and the saved buffer addresses
// survive.
void drv_gpd_Init(void) {
  s_port_dead = 0;
  s_iwidth = 0;
  s_iheight = 0;
  // Writing the reset bit three times keeps it asserted over three full register updates before
  // the next line releases it.
  for (int i = 0; i < 3; i++) GPD_SET_U32REG(reg_gpd_rst, 1);
  GPD_SET_U32REG(reg_gpd_rst, 0);
}

// Sets the same reg_png_en bit as drv_gpd_png_en, and in addition the low four of the six bits in
// reg_eng_always_active.
void drv_gpd_gif_en(void) {
  GPD_SET_U32REG(reg_png_en, 1);
  GPD_SET_U32REG(reg_eng_always_active, 15);
}

void drv_gpd_png_en(void) { GPD_SET_U32REG(reg_png_en, 1); }
void drv_eng_always_active(uint32_t v) { GPD_SET_U32REG(reg_eng_always_active, v); }
void drv_gpd_eco_enable(uint32_t v) { GPD_SET_U32REG(reg_spare1, v); }

// Takes the buffer position in units of 8 bytes, not in bytes: v = 0x100000 means physical address
// 0x800000. The register gets the unit count, while u32ZbufVA gets the address converted for
// software use. Both are set here so that they keep describing the same memory.
void drv_gpd_set_zbuf_bas(uint32_t v) {
  u32ZbufVA = KvOS_PA2KSEG0(v * 8u);
  GPD_SET_U32REG(reg_zbuf_bas, v);
}

// Same 8-byte units and same pairing of register and saved address as drv_gpd_set_zbuf_bas.
void drv_gpd_set_cbuf_bas(uint32_t v) {
  u32CbufVA = KvOS_PA2KSEG0(v * 8u);
  GPD_SET_U32REG(reg_cbuf_bas, v);
}

void drv_gpd_set_ocolor(uint32_t c) { GPD_SET_U32REG(reg_gpd_ocolor, c); }
void drv_gpd_set_default_alpha(uint32_t a) { GPD_SET_U32REG(reg_gpd_default_alpha, a); }

void drv_gpd_set_sca_dfa(uint32_t s, uint32_t a) {
  GPD_SET_U32REG(reg_png_sca, s);
  GPD_SET_U32REG(reg_gpd_default_alpha, a);
}

// Hands the block a new stretch of input. Start, end and a zero offset are written before the
// start bit is flipped, so that the request refers to the new range and not to the previous one.
void drv_gpd_set_bstart_end(uint32_t start, uint32_t end) {
  GPD_SET_U32REG(reg_gpd_bstart, start);
  GPD_SET_U32REG(reg_gpd_bend, end);
  GPD_SET_U32REG(reg_gpd_boffset, 0);
  toggle(reg_gpd_bsaddr_go);
}

void drv_gpd_set_pitch(uint32_t p) { GPD_SET_U32REG(reg_gpd_pitch, p); }

// Keeps a copy of the size besides writing it, because set_nop_cmd repeats these two writes from
// the copy. Changing the fields by another route would let set_nop_cmd put the old size back.
void drv_gpd_set_iwidth_height(uint32_t w, uint32_t h) {
  s_iwidth = w;
  s_iheight = h;
  GPD_SET_U32REG(reg_gpd_iwidth, w);
  GPD_SET_U32REG(reg_gpd_iheight, h);
}

// Produces register traffic that changes no setting, by writing the current image size n times.
// Each round costs four slot reads and four slot writes.
void set_nop_cmd(uint32_t n) {
  for (uint32_t i = 0; i < n; i++) drv_gpd_set_iwidth_height(s_iwidth, s_iheight);
}

// Uses the same width and height fields as drv_gpd_set_ROI, so whichever of the two is called
// later decides the values.
void drv_gpd_set_gif_swidth_sheight(uint32_t w, uint32_t h) {
  GPD_SET_U32REG(reg_gpd_roi_width, w);
  GPD_SET_U32REG(reg_gpd_roi_height, h);
}

void drv_gpd_set_istart(uint32_t a) { GPD_SET_U32REG(reg_gpd_istart, a); }

// The rectangle is written before the enable bit, so the region is not switched on with old
// coordinates.
void drv_gpd_set_ROI(uint32_t enable, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  GPD_SET_U32REG(reg_gpd_roi_hstart, x);
  GPD_SET_U32REG(reg_gpd_roi_vstart, y);
  GPD_SET_U32REG(reg_gpd_roi_width, w);
  GPD_SET_U32REG(reg_gpd_roi_height, h);
  // The enable field is one bit wide. Without the comparison, an argument of 2 would be masked to
  // 0 and switch the region off.
  GPD_SET_U32REG(reg_gpd_roi_en, enable != 0);
}

void drv_gpd_set_interlace(uint32_t v) { GPD_SET_U32REG(reg_gpd_interlace, v != 0); }

// The size field has three bits, so n is a size code from 1 to 7 and not a number of colours; 8
// would be stored as 0. Zero stands for no local table: it clears the flag and leaves the old size
// in place.
void drv_gpd_set_gif_local_map_size(uint32_t n) {
  if (n) {
    GPD_SET_U32REG(reg_gif_ltbl_size, n);
    // The flag follows the size so that the local table is not selected while the size is still
    // the old one.
    GPD_SET_U32REG(reg_gif_local_tbl, 1);
  } else {
    GPD_SET_U32REG(reg_gif_local_tbl, 0);
  }
}

// Loads count colours as alpha, red, green, blue from the top byte down, a different order from
// drv_gpd_set_palette although both feed the same field. Null colours mean that the table is read
// from the input, three bytes an entry. The entry numbered trans gets alpha 0 and the others 0xFF;
// a trans of -1 leaves them all opaque.
void drv_gpd_write_cmap(uint32_t count, const uint8_t *colours, int32_t trans) {
  GPD_SET_U32REG(reg_gif_local_tbl, 0);
  const uint32_t errors = gpd_port_errors;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t r, g, b;
    if (colours) {
      r = colours[3 * i];
      g = colours[3 * i + 1];
      b = colours[3 * i + 2];
    } else {
      r = read_bits(8);
      g = read_bits(8);
      b = read_bits(8);
      // Tested after all three components, so a colour read only in part is never written. Entries
      // already sent stay in the block, and the caller learns of the early stop only through
      // gpd_port_errors.
      if (gpd_port_errors != errors) return;  // the table is not in the input
    }
    uint32_t a = (static_cast<int32_t>(i) == trans) ? 0u : 0xFFu;
    // No index is sent with the word, so the entries must go out in table order. With trans = 5,
    // colour (10, 20, 30) is written as 0x000A141E at entry 5 and as 0xFF0A141E elsewhere.
    GPD_SET_U32REG(reg_gpd_cmem_wd, a << 24 | r << 16 | g << 8 | b);
  }
}

void drv_gpd_set_gif_go(void) { toggle(reg_gif_go); }
uint32_t drv_gpd_gif_done(void) { return GPD_GET_U32REG(reg_gif_done); }

// The three colour fields are 16 bits each, wide enough for 16-bit samples. Enable is a single bit
// and is passed on as given, so it must be 0 or 1. It is written last, once the colour is
// complete.
void drv_gpd_set_trans(uint32_t r, uint32_t g, uint32_t b, uint32_t enable) {
  GPD_SET_U32REG(reg_png_trans_r, r);
  GPD_SET_U32REG(reg_png_trans_g, g);
  GPD_SET_U32REG(reg_png_trans_b, b);
  GPD_SET_U32REG(reg_png_trans_en, enable);
}

// Fills the whole table with red, green, blue, alpha from the top byte down. Entries beyond count,
// or all of them when colours is null, become 0 and so have alpha 0 as well. A colour without its
// own alpha gets 0xFF: (10, 20, 30) is written as 0x0A141EFF.
void drv_gpd_set_palette(const uint8_t *colours, uint32_t count, const uint8_t *alphas, uint32_t alpha_count) {
  // The block's table has 256 entries; a longer list is cut there.
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t word = 0;
    if (i < count && colours) {
      uint32_t a = (i < alpha_count && alphas) ? alphas[i] : 0xFFu;
      // The casts matter: a byte of 128 or more would otherwise be shifted into the sign bit of an
      // int.
      word = uint32_t(colours[3 * i]) << 24 | uint32_t(colours[3 * i + 1]) << 16 |
             uint32_t(colours[3 * i + 2]) << 8 | a;
    }
    // Written for unused entries too, because the words carry no index and old colours would
    // otherwise remain behind the new ones.
    GPD_SET_U32REG(reg_gpd_cmem_wd, word);
  }
}

void drv_gpd_set_pgend(uint32_t v) { GPD_SET_U32REG(reg_gpd_pgend, v); }
void drv_gpd_set_hipri(uint32_t v) { GPD_SET_U32REG(reg_hipri, v); }
void drv_gpd_set_frun_cnt(uint32_t v) { GPD_SET_U32REG(reg_frun_cnt, v); }

void drv_gpd_set_iccp_dtsize(uint32_t a, uint32_t b) {
  GPD_SET_U32REG(reg_gpd_only_decom_en, a);
  GPD_SET_U32REG(reg_png_dtbl_size, b);
}

// Depth goes in as a code because its field has only three bits: a plain 8 would be stored as 0.
// Interlace is one bit and, unlike in drv_gpd_set_interlace, is not reduced to 0 or 1 here, so the
// caller must do that.
void drv_gpd_set_type(uint32_t colour_type, uint32_t interlace, uint32_t depth_code) {
  GPD_SET_U32REG(reg_png_color_type, colour_type);
  GPD_SET_U32REG(reg_gpd_interlace, interlace);
  GPD_SET_U32REG(reg_png_color_depth, depth_code);
}

void drv_gpd_set_ltsize(uint32_t v) { GPD_SET_U32REG(reg_png_ltbl_size, v); }

// Stores the bytes of a scan line, rounded up, minus 1. Ten pixels of 4 bits give (40 + 7) / 8 = 5
// bytes, stored as 4. The width must not be 0, as the subtraction would wrap and fill the field
// with ones. drv_gpd_scline_fits tests the same quantity in 64 bits and belongs before this call.
void drv_gpd_set_scline_width_progressive(uint32_t w, uint32_t bpp) {
  GPD_SET_U32REG(reg_png_scline0_width, ((w * bpp + 7u) / 8u) - 1u);
}

// Also stored minus 1, so 65536 lines still fit in 16 bits, while h = 0 would wrap to the largest
// value.
void drv_gpd_set_scline_height_progressive(uint32_t h) { GPD_SET_U32REG(reg_png_scline0_height, h - 1u); }

// Pixels per line and lines of the seven Adam7 passes.
static void adam7_columns(uint32_t w, uint32_t n[7]) {
  const uint32_t c[7] = {(w + 7) / 8, (w + 3) / 8, (w + 3) / 4, (w + 1) / 4, (w + 1) / 2, w / 2, w};
  for (int i = 0; i < 7; i++) n[i] = c[i];
}

// Same rounding for the rows, but the sequence differs from the columns because the passes start
// and step differently in each direction. For h = 10 it gives 2, 2, 1, 3, 2, 5 and 5 lines.
static void adam7_lines(uint32_t h, uint32_t n[7]) {
  const uint32_t r[7] = {(h + 7) / 8, (h + 7) / 8, (h + 3) / 8, (h + 3) / 4, (h + 1) / 4, (h + 1) / 2, h / 2};
  for (int i = 0; i < 7; i++) n[i] = r[i];
}

// Writes the seven pass widths in the form used for a progressive image, relying on the seven
// width fields having consecutive numbers. With w = 10 and 24 bits a pixel, pass 3 has 3 pixels,
// or 9 bytes, stored as 8. An empty pass wraps to all ones, a value that means nothing since that
// pass has no pixels.
void drv_gpd_set_scline_width_interlace(uint32_t w, uint32_t bpp) {
  uint32_t n[7];
  adam7_columns(w, n);
  for (int i = 0; i < 7; i++)
    GPD_SET_U32REG(reg_png_scline0_width + i, ((bpp * n[i] + 7u) / 8u) - 1u);
}

// Counterpart for the lines of each pass, with the height fields also numbered consecutively and
// an empty pass again wrapping to all ones.
void drv_gpd_set_scline_height_interlace(uint32_t h) {
  uint32_t n[7];
  adam7_lines(h, n);
  for (int i = 0; i < 7; i++) GPD_SET_U32REG(reg_png_scline0_height + i, n[i] - 1u);
}

// Checks the values of the frame setters before anything is written, since those setters drop
// excess bits. Pitch may reach 32767 and the others 65535. Each value is tested against its own
// field only; whether the region lies inside the image is not examined.
uint32_t drv_gpd_frame_fits(uint64_t pitch, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t rw, uint32_t rh) {
  return GPD_FieldFits(reg_gpd_pitch, pitch) && GPD_FieldFits(reg_gpd_iwidth, w) && GPD_FieldFits(reg_gpd_iheight, h) &&
         GPD_FieldFits(reg_gpd_roi_hstart, x) && GPD_FieldFits(reg_gpd_roi_vstart, y) &&
         GPD_FieldFits(reg_gpd_roi_width, rw) && GPD_FieldFits(reg_gpd_roi_height, rh);
}

// Bytes of a scan line of n pixels, minus 1, as the width fields take it;
// 64-bit so that it cannot wrap before it is checked.
static uint64_t scline_width(uint64_t n, uint32_t bpp) { return (n * bpp + 7) / 8 - 1; }

// Answers 1 when the scan-line setters can store the image's sizes unchanged. Call it before them,
// as they compute in 32 bits and mask the result.
uint32_t drv_gpd_scline_fits(uint32_t w, uint32_t h, uint32_t bpp, uint32_t interlace) {
  // Without interlace, a zero size is refused by the same test: 0 - 1 wraps to a huge number,
  // which does not fit in 16 bits.
  if (!interlace)
    return GPD_FieldFits(reg_png_scline0_width, scline_width(w, bpp)) &&
           GPD_FieldFits(reg_png_scline0_height, h - 1u);
  uint32_t n[7], m[7];
  adam7_columns(w, n);
  adam7_lines(h, m);
  for (int i = 0; i < 7; i++) {
    // The minus 1 would wrap for such a pass and fail the test. An image 3 pixels wide has no
    // pixels in pass 2 and would be refused for a field that does not matter.
    if (n[i] == 0 || m[i] == 0) continue;  // a pass without pixels is not run
    if (!GPD_FieldFits(reg_png_scline0_width + i, scline_width(n[i], bpp)) ||
        !GPD_FieldFits(reg_png_scline0_height + i, m[i] - 1u))
      return 0;
  }
  return 1;
}

void drv_gpd_set_png_go(void) { toggle(reg_png_go); }
void drv_gpd_set_blk_go(void) { toggle(reg_png_blk_go); }
void drv_gpd_set_png_done(uint32_t v) { GPD_SET_U32REG(reg_png_done, v); }
void drv_gpd_set_cmp_type(uint32_t t) { GPD_SET_U32REG(reg_png_compress_type, t); }

// Loads the 9-bit base values for code lengths 2 to 15; length 1 has no field. The array is
// indexed by code length, so it needs 16 entries even though the first two are not read.
void drv_gpd_set_lbase(const uint16_t *t) {
  for (int i = 2; i <= 15; i++) GPD_SET_U32REG(reg_png_lbase2 + (i - 2), t[i]);
}

// Same layout for the distance side, where the fields are only 5 bits wide.
void drv_gpd_set_dbase(const uint16_t *t) {
  for (int i = 2; i <= 15; i++) GPD_SET_U32REG(reg_png_dbase2 + (i - 2), t[i]);
}

// Loads one minimum code for each length from 1 to 15. The field for length i is exactly i bits
// wide, so a proper code of that length fits. The array is indexed by length and entry 0 is
// skipped.
void drv_gpd_set_lmincode(const uint16_t *t) {
  for (int i = 1; i <= 7; i++) GPD_SET_U32REG(reg_png_mincode1 + (i - 1), t[i]);
  // A second loop is needed because the fields for lengths 8 to 15 do not follow directly after
  // that for length 7 in the field numbering.
  for (int i = 8; i <= 15; i++) GPD_SET_U32REG(reg_png_mincode8 + (i - 8), t[i]);
}

// Here the fifteen fields are numbered without a gap, so a single loop is enough. The widths again
// grow with the code length.
void drv_gpd_set_dmincode(const uint16_t *t) {
  for (int i = 1; i <= 15; i++) GPD_SET_U32REG(reg_png2_mincode1 + (i - 1), t[i]);
}

// A 15-bit mask, as many bits as there are code lengths with a minimum-code field.
void drv_gpd_set_lmincode_valid(uint32_t m) { GPD_SET_U32REG(reg_png_mincode_valid, m); }
void drv_gpd_set_dmincode_valid(uint32_t m) { GPD_SET_U32REG(reg_png2_mincode_valid, m); }

// Sends the literal and length symbols of DEFLATE's fixed code, sorted by code length and then by
// value. The 7-bit codes take positions 0 to 23, the 8-bit ones 24 to 175 and the 9-bit ones 176
// to 287. Base values loaded with drv_gpd_set_lbase have to refer to this same order.
void drv_gpd_set_fixed_ldata(void) {
  uint16_t order[288];
  int k = 0;
  for (int s = 256; s <= 279; s++) order[k++] = static_cast<uint16_t>(s);
  for (int s = 0; s <= 143; s++) order[k++] = static_cast<uint16_t>(s);
  // These eight symbols have 8-bit codes like 0 to 143, so they come before 144 to 255, whose
  // codes have 9 bits.
  for (int s = 280; s <= 287; s++) order[k++] = static_cast<uint16_t>(s);
  for (int s = 144; s <= 255; s++) order[k++] = static_cast<uint16_t>(s);
  // Two 9-bit symbols share a word, the earlier one in the low bits. The first word is 256 + 257 *
  // 512 = 131840. The list has an even length, so order[i + 1] stays inside it.
  for (int i = 0; i < 288; i += 2) GPD_SET_U32REG(reg_png_ltbl_wd, order[i] + order[i + 1] * 512u);
}

// Sends n symbols packed as in the fixed table, in the order given and without an index. Each must
// be below 512, or it would run into the bits of its partner. With n = 0 nothing is written.
void drv_gpd_set_dynamic_ldata(uint32_t n, const uint16_t *symbols) {
  for (uint32_t i = 0; i < n; i += 2) {
    // An odd list has no partner for its last symbol. Zero fills the gap, so the array is not read
    // past its end.
    uint32_t second = (i + 1 < n) ? symbols[i + 1] : 0u;
    GPD_SET_U32REG(reg_png_ltbl_wd, symbols[i] + second * 512u);
  }
}

// Distance symbols are below 32, so a pair takes 5 bits each: 3 and 7 become 3 + 7 * 32 = 227. An
// odd count is padded with 0 as for the literal table.
void drv_gpd_set_dynamic_ddata(uint32_t n, const uint16_t *symbols) {
  for (uint32_t i = 0; i < n; i += 2) {
    uint32_t second = (i + 1 < n) ? symbols[i + 1] : 0u;
    GPD_SET_U32REG(reg_png_dtbl_wd, symbols[i] + second * 32u);
  }
}

// Turns the block's time-out flag into a status: -1 when it is set, 0 otherwise. It reads the flag
// once and does not wait.
int32_t drv_gpd_check_engine(void) { return GPD_GET_U32REG(reg_gpd_time_out) ? -1 : 0; }
uint32_t drv_gpd_ofifo_done(uint32_t) { return 0; }
uint32_t drv_gpd_png_state(void) { return GPD_GET_U32REG(reg_png_state); }
uint32_t drv_gpd_dbg_dump(void) { return GPD_GET_U32REG(reg_png_state); }
uint32_t drv_gpd_bitpos(void) { return GPD_GET_U32REG(reg_bitpos); }
uint32_t drv_gpd_ififo_radr(void) { return GPD_GET_U32REG(reg_ififo_radr); }
// Reads the flag port_ready polls, but returns at once and leaves gpd_port_errors and s_port_dead
// as they are.
uint32_t drv_gpd_ififo_empty(void) { return GPD_GET_U32REG(reg_ififo_empty); }
uint32_t drv_gpd_ififo_full(void) { return GPD_GET_U32REG(reg_ififo_full); }
uint32_t drv_gpd_bsadr_full(void) { return GPD_GET_U32REG(reg_bsadr_full); }
uint32_t drv_gpd_png_blk_done(void) { return GPD_GET_U32REG(reg_png_blk_done); }
uint32_t drv_gpd_png_eob(void) { return GPD_GET_U32REG(reg_png_eob); }
uint32_t drv_reg_iofifo_state(void) { return GPD_GET_U32REG(reg_iofifo_state); }

// Enable takes one bit and mode two, so only 0 or 1 and 0 to 3 are stored unchanged.
void drv_gpd_set_scaling(uint32_t enable, uint32_t mode) {
  GPD_SET_U32REG(reg_scale_en, enable);
  GPD_SET_U32REG(reg_scale_md, mode);
}

// Packs both scaling fields into one number, with enable in bit 0 and the mode above it. After
// drv_gpd_set_scaling(1, 2) the result is 1 | 2 << 1 = 5, so it is not the mode argument itself;
// shift right by one to get that back.
uint32_t drv_gpd_get_scaling_mode(void) {
  return GPD_GET_U32REG(reg_scale_en) | GPD_GET_U32REG(reg_scale_md) << 1;
}

void drv_gpd_set_access_region(uint32_t, uint32_t) {}

}  // extern "C"
